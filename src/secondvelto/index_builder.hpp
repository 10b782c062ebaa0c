// The one routine that builds both kinds of index: it walks a corpus folder, reuses the
// cached pieces of files whose modification time is unchanged, chunks and embeds the rest in
// batches of 16, rewrites the cache file and hands back every chunk with counts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"
#include "secondvelto/chunk.hpp"

namespace velto {

struct IndexStats {
  uint64_t files = 0;     // files that passed the filter
  uint64_t chunks = 0;    // chunks in the resulting index
  uint64_t embedded = 0;  // chunks embedded by this build
  uint64_t reused = 0;    // chunks taken over from the cache
  std::string root;       // the root as given
};

// {"files", "chunks", "embedded", "reused", "root"} in that order.
ordered_json index_stats_json(const IndexStats& stats);

using CorpusFilter = bool (*)(const std::filesystem::path&);

// (done, total, message): before each file (done = files handled so far, message = its path
// text), then (total, total, "done").
using IndexProgressFn = std::function<void(uint64_t done, uint64_t total, const std::string& message)>;

struct CorpusIndex {
  IndexStats stats;
  std::vector<Chunk> chunks;  // files in walk order, each file's pieces in position order
};

struct CorpusBuildRequest {
  std::string base_url;  // the local inference runtime
  std::string root;      // walked as given; every path text begins with it
  std::string model;
  std::filesystem::path cache_path;
  CorpusFilter filter = nullptr;
  IndexProgressFn progress;  // none: no progress
  CancelToken cancel;        // fired: the build stops, writes no cache and fails
};

// Every regular file (links followed) under the root that passes the filter, root first,
// then depth-first in the order the file system lists each folder; folder links are not
// descended and unreadable entries are skipped. A root that is a file yields that file.
std::vector<std::filesystem::path> collect_corpus_files(const std::filesystem::path& root, CorpusFilter filter);

// Fails with "corpus root not found: {root}", with the embeddings client's text (no cache
// written), or with "index build cancelled".
Result<CorpusIndex> build_corpus_index(const CorpusBuildRequest& request);

}  // namespace velto
