/*
 * Keeps the weights manifest as JSON text inside the program and parses it on request.
 * base_weights_manifest uses the override when one is set and the compiled text otherwise, and
 * returns the parsed value or the parse error. The override and its lock are shared by the whole
 * process: set_manifest_for_testing replaces the text under the lock, and a reader copies it under
 * the same lock before parsing. Only the JSON syntax is checked here, so callers test for the
 * members they need.
 */
#include "weights_bootstrap/manifest.hpp"

#include <mutex>

namespace velto::weights {
namespace {

// The digests pin the exact files the runtime was validated with; they are release data and
// change together with the download sources.
constexpr std::string_view kManifest = R"({
  "schema": "quarnex-base-weights-manifest/v1",
  "version": 1,
  "product": "quarnex",
  "canonical_store_env": "QUARNEX_WEIGHTS_DIR",
  "default_windows_store": "%LOCALAPPDATA%\\Quarnex\\weights",
  "default_posix_store": "~/.quarnex/weights",
  "lan_peer_origin_hint": "http://quarnex-workstation.local:11435",
  "public_conduit_hint": "https://conduit.quarnex.example",
  "artifacts": {
    "quarnex-pico": {
      "rung": "quarnex-pico",
      "aliases": ["quarnex-pico", "quarnex-pico:latest"],
      "filename": "sha256-755c3373b0db704392352b18928883e11f3ff679f57af01cb298322c366b633a.gguf",
      "legacy_filenames": ["qwen2.5-coder-0.5b-instruct-q4_k_m.gguf"],
      "sha256": "755c3373b0db704392352b18928883e11f3ff679f57af01cb298322c366b633a",
      "bytes": 491400064,
      "engine": "quarnex_cpp",
      "family": "qwen2",
      "quantization": "Q4_K_M",
      "active_params_b": 0.5,
      "role": "Universal offline floor: the thin laptop's local reflex and the model small enough for a phone's low-memory limit.",
      "download_urls": [
        "https://huggingface.co/Qwen/Qwen2.5-Coder-0.5B-Instruct-GGUF/resolve/main/qwen2.5-coder-0.5b-instruct-q4_k_m.gguf"
      ]
    },
    "quarnex-nibble": {
      "rung": "quarnex-nibble",
      "aliases": ["quarnex-nibble", "quarnex-nibble:latest"],
      "filename": "sha256-79985aa012cd3bf078d6ffba99560d1d23953f4d7a252b03c3c65c3d89c0e3a9.gguf",
      "legacy_filenames": ["qwen2.5-coder-1.5b-instruct-q4_k_m.gguf"],
      "sha256": "79985aa012cd3bf078d6ffba99560d1d23953f4d7a252b03c3c65c3d89c0e3a9",
      "bytes": 1117320768,
      "engine": "quarnex_cpp",
      "family": "qwen2",
      "quantization": "Q4_K_M",
      "active_params_b": 1.5,
      "role": "Workstation fast reflex for routing and tool-envelope dispatch.",
      "download_urls": [
        "https://huggingface.co/Qwen/Qwen2.5-Coder-1.5B-Instruct-GGUF/resolve/main/qwen2.5-coder-1.5b-instruct-q4_k_m.gguf"
      ]
    },
    "quarnex-word": {
      "rung": "quarnex-word",
      "aliases": ["quarnex-word", "quarnex-word:latest", "quarnex-compactor-7b:latest"],
      "filename": "sha256-9f7335abac90631ea464d34c7773f8baac9e7f93a71f49eb122df6840256565c.gguf",
      "legacy_filenames": [],
      "sha256": "9f7335abac90631ea464d34c7773f8baac9e7f93a71f49eb122df6840256565c",
      "bytes": 8098525184,
      "engine": "quarnex_cpp",
      "family": "qwen2",
      "quantization": "Q8_0",
      "active_params_b": 7.0,
      "role": "Workstation mid-tier model for compaction and structured synthesis.",
      "download_urls": []
    },
    "quarnex-wordxl": {
      "rung": "quarnex-wordxl",
      "aliases": ["quarnex-wordxl", "quarnex-wordxl:latest"],
      "filename": "sha256-19bd9c2f1ad7562ece95f0daa37a12b723ab21a473f838cc4649afda44ec0284.gguf",
      "legacy_filenames": ["quarnex-lfm2-24b.gguf"],
      "sha256": "19bd9c2f1ad7562ece95f0daa37a12b723ab21a473f838cc4649afda44ec0284",
      "alternate_sha256s": ["322da7b621df36dce20d774a2fbe3b6273bfac01cf89356ce35c1cc80be41e75"],
      "bytes": 11850868128,
      "engine": "quarnex_cpp",
      "family": "deepseek2",
      "quantization": "Q4_K_M",
      "is_moe": true,
      "active_params_b": 2.4,
      "role": "Workstation sparse mixture-of-experts heavy local model (about 2.4B active parameters per token), paired with a zero-cost cloud router.",
      "download_urls": [
        "https://huggingface.co/bartowski/DeepSeek-V2-Lite-Chat-GGUF/resolve/main/DeepSeek-V2-Lite-Chat-Q4_K_M.gguf"
      ]
    }
  },
  "tiers": {
    "workstation_moe_hybrid": {
      "tier_id": "workstation_moe_hybrid",
      "description": "High-core CPU/NPU/GPU workstation: local Nibble, then Word, then WordXL (mixture of experts), beside a zero-cost cloud router.",
      "default_router_mode": "__dynamic_hybrid__",
      "required_rungs": ["quarnex-pico", "quarnex-nibble", "quarnex-wordxl"],
      "optional_hot_rungs": ["quarnex-word"],
      "min_free_disk_gib": 20.0,
      "escalation_chain": ["zero_spend_cloud_router"]
    },
    "laptop_pico_edge": {
      "tier_id": "laptop_pico_edge",
      "description": "Thin laptop or secondary node: local Pico, then the LAN mesh of workstation-class machines, then the cloud router.",
      "default_router_mode": "__dynamic_pico_mesh__",
      "required_rungs": ["quarnex-pico"],
      "optional_hot_rungs": [],
      "min_free_disk_gib": 4.0,
      "escalation_chain": ["lan_mesh_doda", "zero_spend_cloud_router"]
    },
    "phone_pico_mobile": {
      "tier_id": "phone_pico_mobile",
      "description": "ARM64 phone (Android or iOS): Pico under a 500 MB memory cap, then the port-0 mesh, then the cloud router.",
      "default_router_mode": "__dynamic_pico_mobile__",
      "required_rungs": ["quarnex-pico"],
      "optional_hot_rungs": [],
      "min_free_disk_gib": 2.0,
      "max_local_ram_mb": 500,
      "escalation_chain": ["port0_mesh_doda", "zero_spend_cloud_router"]
    }
  }
})";

// Guards manifest_override alone; the compiled text is constant and needs no lock. It is held for
// a copy or a move, not while parsing.
std::mutex override_lock;
// A set text replaces the manifest whole, with nothing merged in from the compiled one. A text
// with "artifacts" but no "tiers" lets fetch_weights find its rung, yet makes
// build_weights_registry fail with a missing tier.
std::optional<std::string> manifest_override;

}  // namespace

// Gives the compiled text even while an override is set, so it can differ from what
// base_weights_manifest parses. The view points at a string literal and stays valid for the life
// of the program.
std::string_view compiled_manifest_text() { return kManifest; }

// Takes effect at the next base_weights_manifest call; values parsed earlier stay as they are. The
// text is not checked here, so malformed JSON shows up as that call's error.
void set_manifest_for_testing(std::optional<std::string> text) {
  std::lock_guard guard(override_lock);
  manifest_override = std::move(text);
}

// Each caller owns the value it gets, so a pointer into it, such as the artifact pointer in
// fetch_weights, is good for as long as the caller keeps the result.
Result<json> base_weights_manifest() {
  // Declared outside the locked block because the view given to the parser points into it.
  std::optional<std::string> custom;
  {
    std::lock_guard guard(override_lock);
    // A copy, since another thread may replace the override, and free its old text, as soon as the
    // lock is released.
    custom = manifest_override;
  }
  // Both choices are views, so the compiled text is parsed in place without being copied into a
  // string first.
  auto parsed = parse_json(custom ? std::string_view(*custom) : kManifest);
  if (!parsed) return fail("invalid base_weights_manifest: " + parsed.error());
  return parsed;
}

}  // namespace velto::weights
