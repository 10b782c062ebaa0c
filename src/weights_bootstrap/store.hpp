// The weights store: where weight files and "registry.json" live, the registry's atomic
// writer and the small JSON readers the registry and the download share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velto::weights {

// QUARNEX_WEIGHTS_DIR (trimmed), else $LOCALAPPDATA/Quarnex/weights, else
// ~/.quarnex/weights (the temporary folder standing in for an unknown home). Creates nothing.
std::filesystem::path weights_dir();

// Pretty JSON written to ".<name>.tmp.<nanoseconds>" beside `path`, then renamed over it.
// Failures: "mkdir {}: {}", "write {}: {}", "rename {} -> {}: {}".
Status write_json_atomic(const std::filesystem::path& path, const json& value);

// Removes the writer's temporaries (".<name>.tmp.<nanoseconds>") that a process ending
// mid-write left in the store (see remove_if_abandoned); nothing else is touched.
void remove_stale_registry_temporaries(const std::filesystem::path& store);

// The text items of an array, in order; anything else gives an empty list.
std::vector<std::string> json_string_array(const json* value);

// The text under `key` of an object, when it is text.
std::optional<std::string> json_text(const json& object, const char* key);

// Nanoseconds since the epoch as decimal text (0 before the epoch).
std::string nanosecond_stamp();

// A weight file the store may use: readable metadata (links followed), not a folder, longer
// than zero bytes. Gives its length.
std::optional<uint64_t> usable_weight_file(const std::filesystem::path& path);

// The previous registry: the parsed object, or an empty object when the file is not a
// regular file, does not parse or is not an object.
json load_registry(const std::filesystem::path& store);

inline std::filesystem::path registry_path(const std::filesystem::path& store) { return store / "registry.json"; }

// One "models" entry of the registry, members in byte-wise order.
json model_entry(const std::string& rung, const std::filesystem::path& path, const std::string& sha256,
                 uint64_t bytes, const json& artifact);

// Creates "blobs" with its parents; "create blobs dir {}: {}" on failure.
Result<std::filesystem::path> ensure_blobs_dir(const std::filesystem::path& store);

}  // namespace velto::weights
