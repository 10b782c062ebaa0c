// Any bytes in an index cache file must load as a cache or as nothing, never crash; what
// loads must survive a write and a second read unchanged.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "secondvelto/index_cache.hpp"

namespace {

bool all_finite(const velto::IndexCache& cache) {
  for (const auto& [path, file] : cache.files) {
    for (const auto& chunk : file.chunks) {
      for (float x : chunk.embedding) {
        if (!std::isfinite(x)) return false;
      }
    }
  }
  return true;
}

std::string written(const velto::IndexCache& cache) {
  std::vector<velto::CacheRecordView> views;
  for (const auto& [path, file] : cache.files) views.push_back({path, file.mtime, file.chunks});
  // The map's order is not the file's; compare in one order.
  std::sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return velto::index_cache_text(cache.model, views);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto cache = velto::parse_index_cache(text, "m");
  if (!cache) return 0;
  if (cache->model != "m" || cache->version != 1) abort();
  if (!all_finite(*cache)) return 0;  // never written: the builder keeps such chunks out
  std::string first = written(*cache);
  auto again = velto::parse_index_cache(first, "m");
  if (!again) abort();
  if (written(*again) != first) abort();
  return 0;
}
