// The JSON cache file that mirrors an index, so a rebuild embeds only files whose
// modification time changed:
//   {"version":1,"model":M,"files":{PATH:{"mtime":S,"chunks":[{"path","chunk_index","text","embedding"}]}}}
// It is read strictly (anything unusable gives a fresh cache, silently) and replaced
// atomically with owner-only permissions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "secondvelto/chunk.hpp"

namespace velto {

class App;

inline constexpr uint32_t kIndexCacheVersion = 1;

struct CachedFile {
  uint64_t mtime = 0;
  std::vector<Chunk> chunks;
};

struct IndexCache {
  uint32_t version = kIndexCacheVersion;
  std::string model;
  std::unordered_map<std::string, CachedFile> files;
};

// One file's record as a build writes it, pointing into the build's chunk list.
struct CacheRecordView {
  std::string_view path;
  uint64_t mtime = 0;
  std::span<const Chunk> chunks;
};

// The cache in `text` when it has the cache's shape (any member order, unknown members
// ignored, every known member present once with its type, nothing after the value), version
// 1 and exactly this model; nothing otherwise.
std::optional<IndexCache> parse_index_cache(std::string_view text, const std::string& model);

// Never fails: a missing, unreadable, non-UTF-8 or unusable file gives {1, model, no files}.
IndexCache load_index_cache(const std::filesystem::path& path, const std::string& model);

// The compact cache text. Chunks must hold finite numbers only (a non-finite one would be
// written as null and make the whole file unusable on the next load).
std::string index_cache_text(const std::string& model, std::span<const CacheRecordView> files);

// Writes the file (0600, folder created, atomic replace); failures are dropped.
void save_index_cache(const std::filesystem::path& path, const std::string& model,
                      std::span<const CacheRecordView> files);
void save_index_cache(const std::filesystem::path& path, const IndexCache& cache);

// Whole seconds since the epoch from the file's metadata (links followed); 0 when it
// cannot be read or lies before the epoch.
uint64_t file_mtime_secs(const std::filesystem::path& path);

// "code_index_<hex>.json" named by the text hash of the lower-cased workspace text, in the
// application data folder (else a private temporary folder). Pass the trimmed workspace.
std::filesystem::path code_index_path(std::string_view workspace);

}  // namespace velto
