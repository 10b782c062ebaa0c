/*
 * Finds which of the manifest's weight files are on disk, writes a registry naming them and
 * reports whether the chosen tier has its required rungs. build_weights_registry picks the tier
 * from thread count and RAM, then takes each rung's file from the previous registry if it still
 * exists, or else from the first usable path in candidate_files. The registry is written before
 * the report is made, so a failed write gives an error and no report. Nothing is downloaded here:
 * an absent required rung ends up in missing_rungs.
 */
#include "weights_bootstrap/registry.hpp"

#include <cmath>
#include <system_error>
#include <vector>

#include "base/folders.hpp"
#include "base/text.hpp"
#include "weights_bootstrap/manifest.hpp"
#include "weights_bootstrap/store.hpp"

namespace velto::weights {
namespace fs = std::filesystem;
namespace {

// The digest comes from the manifest or an earlier registry entry; it is not computed from the
// file here.
struct Candidate {
  fs::path path;
  std::string digest;
};

// Where a rung's file may lie, in the order the store has known them: by manifest name, by
// digest, by alternate digest, by legacy name, then the default store's outside folders.
std::vector<Candidate> candidate_files(const json& artifact, const fs::path& store) {
  const std::string digest = json_text(artifact, "sha256").value_or("");
  const std::string filename = json_text(artifact, "filename").value_or("");
  const fs::path blobs = store / "blobs";
  std::vector<Candidate> out;
  if (!filename.empty()) {
    out.push_back({blobs / filename, digest});
    out.push_back({store / filename, digest});
  }
  // Two spellings are tried: digest "ab" gives "sha256-ab.gguf" and "sha256-ab".
  if (!digest.empty()) {
    out.push_back({blobs / ("sha256-" + digest + ".gguf"), digest});
    out.push_back({blobs / ("sha256-" + digest), digest});
  }
  auto alternates = artifact.find("alternate_sha256s");
  for (const auto& alternate : json_string_array(alternates != artifact.end() ? &*alternates : nullptr)) {
    // Carries the alternate digest, so the registry entry names the one this file goes by and not
    // the main one.
    out.push_back({blobs / ("sha256-" + alternate + ".gguf"), alternate});
    out.push_back({store / ("sha256-" + alternate + ".gguf"), alternate});
  }
  auto legacy = artifact.find("legacy_filenames");
  for (const auto& name : json_string_array(legacy != artifact.end() ? &*legacy : nullptr)) {
    out.push_back({store / name, digest});
    out.push_back({blobs / name, digest});
  }
  // Only the default store looks outside itself; a store at another path is not filled from the
  // home folder.
  if (!digest.empty() && store == weights_dir()) {
    if (auto home = folders::home_folder()) {
      out.push_back({*home / "quarnex_models" / "blobs" / ("sha256-" + digest + ".gguf"), digest});
      out.push_back({*home / ".ollama" / "models" / "blobs" / ("sha256-" + digest), digest});
    }
  }
  return out;
}

bool names_regular_file(const json& entry) {
  auto path = json_text(entry, "path");
  std::error_code ec;
  // With an error code, a path that cannot be examined counts as absent instead of throwing.
  return path && fs::is_regular_file(*path, ec);
}

// The file a previous registry recorded for the rung, when it still exists.
std::optional<Candidate> reused_file(const json& previous_models, const std::string& rung, const json& artifact) {
  if (!previous_models.is_object()) return std::nullopt;
  auto entry = previous_models.find(rung);
  if (entry == previous_models.end() || !names_regular_file(*entry)) return std::nullopt;
  // The recorded digest comes first, which keeps an alternate one chosen by an earlier run.
  std::string digest = json_text(*entry, "sha256").value_or(json_text(artifact, "sha256").value_or(""));
  return Candidate{*json_text(*entry, "path"), digest};
}

std::optional<Candidate> found_file(const json& artifact, const fs::path& store) {
  for (auto& candidate : candidate_files(artifact, store)) {
    if (usable_weight_file(candidate.path)) return candidate;
  }
  return std::nullopt;
}

struct TierPlan {
  std::string router_mode;
  std::vector<std::string> required;
  std::vector<std::string> optional_hot;
  std::vector<std::string> escalation;
};

// Missing lists go to json_string_array as null, and a missing router mode falls back to the
// hybrid one, so a sparse tier can still be read.
TierPlan read_tier(const json& tier) {
  auto list = [&](const char* key) {
    auto found = tier.find(key);
    return json_string_array(found != tier.end() ? &*found : nullptr);
  };
  return {json_text(tier, "default_router_mode").value_or("__dynamic_hybrid__"), list("required_rungs"),
          list("optional_hot_rungs"), list("escalation_chain")};
}

}  // namespace

// Both limits must be met, and they are inclusive: 12 threads with 24.0 GiB is a workstation, 16
// threads with 16 GiB a laptop. The manifest's phone tier is not chosen here.
std::string choose_tier(uint64_t cpu_threads, double ram_gib) {
  return cpu_threads >= 12 && ram_gib >= 24.0 ? "workstation_moe_hybrid" : "laptop_pico_edge";
}

// 15.637 becomes 1563.7, rounds to 1564 and gives 15.64.
double round_hundredth(double value) { return std::round(value * 100.0) / 100.0; }

Result<HardwareTierReport> build_weights_registry(uint64_t cpu_threads, double ram_gib, double available_ram_gib,
                                                  const fs::path& store) {
  auto manifest = base_weights_manifest();
  if (!manifest) return manifest.failure();
  const std::string tier_id = choose_tier(cpu_threads, ram_gib);
  const json* tiers = manifest->contains("tiers") ? &(*manifest)["tiers"] : nullptr;
  if (tiers == nullptr || !tiers->is_object() || !tiers->contains(tier_id)) {
    return fail("missing tier " + tier_id + " in manifest");
  }
  TierPlan plan = read_tier((*tiers)[tier_id]);
  if (auto blobs = ensure_blobs_dir(store); !blobs) return blobs.failure();

  json registry = load_registry(store);
  json previous_models = registry.contains("models") ? registry["models"] : json();
  // Starts from the old entries, so a rung whose file is not found now keeps its entry.
  json models = previous_models.is_object() ? previous_models : json::object();
  const json artifacts = manifest->value("artifacts", json::object());
  if (artifacts.is_object()) {
    for (const auto& [rung, artifact] : artifacts.items()) {
      auto chosen = reused_file(previous_models, rung, artifact);
      if (!chosen) chosen = found_file(artifact, store);
      if (!chosen) continue;
      std::error_code ec;
      uintmax_t length = fs::file_size(chosen->path, ec);
      // A size that cannot be read is recorded as 0, and the rung keeps its place in the registry.
      models[rung] = model_entry(rung, chosen->path, chosen->digest, ec ? 0 : length, artifact);
    }
  }
  registry["version"] = 1;
  registry["schema"] = "quarnex-weights-registry/v1";
  registry["hardware_tier"] = tier_id;
  registry["default_router_mode"] = plan.router_mode;
  // Copied, not moved: the loop over the required rungs still reads models.
  registry["models"] = models;
  if (auto written = write_json_atomic(registry_path(store), registry); !written) return written.failure();

  HardwareTierReport report;
  for (const auto& rung : plan.required) {
    // An entry alone is not enough, since one kept from before may name a file that is gone.
    bool present = models.contains(rung) && names_regular_file(models[rung]);
    (present ? report.present_rungs : report.missing_rungs).push_back(rung);
  }
  report.tier_id = tier_id;
  report.default_router_mode = plan.router_mode;
  report.required_rungs = std::move(plan.required);
  report.optional_hot_rungs = std::move(plan.optional_hot);
  report.escalation_chain = std::move(plan.escalation);
  report.cpu_threads = cpu_threads;
  // Rounded for the report only; the tier was chosen from the exact value, so 23.996 shows as 24.0
  // but counts as a laptop.
  report.ram_gib = round_hundredth(ram_gib);
  report.available_ram_gib = round_hundredth(available_ram_gib);
  report.weights_dir = text::to_utf8_lossy(store.string());
  report.ready = report.missing_rungs.empty();
  return report;
}

}  // namespace velto::weights
