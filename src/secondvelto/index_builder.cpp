/*
 * Builds the chunk index of a corpus, embedding only files that the cache cannot supply.
 * Builder::run loads the cache, walks the root and lets index_file append each file's chunks to
 * one shared vector, noting their range in a record. Only when every file has succeeded are those
 * ranges written back as the new cache, so a failed or cancelled build leaves the old cache file
 * as it was.
 */
#include "secondvelto/index_builder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "base/records.hpp"
#include "base/text.hpp"
#include "secondvelto/chunking.hpp"
#include "secondvelto/corpus_filters.hpp"
#include "secondvelto/embedding_requests.hpp"
#include "secondvelto/index_cache.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

// Texts per request: 40 pieces go out as 16, 16 and 8, each request with its own time limit.
constexpr size_t kEmbedBatch = 16;
constexpr const char* kCancelled = "index build cancelled";

// Enough of a file's identity to tell whether another build replaced it meanwhile.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  static std::optional<FileIdentity> of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
  }
  // timespec has no equality operator, so seconds and nanoseconds are compared one by one.
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

struct LoadedCache {
  IndexCache cache;
  bool usable = false;  // the file parsed as a cache of this model
  // Counted at load time because index_file removes entries from the map as it reuses them.
  size_t files = 0;     // records it held
  std::optional<FileIdentity> identity;
};

LoadedCache load_cache(const fs::path& path, const std::string& model) {
  LoadedCache loaded;
  // Taken before the read: if the file is replaced in between, the later comparison sees a
  // difference and the cache is written.
  loaded.identity = FileIdentity::of(path);
  if (auto bytes = read_file(path)) {
    if (auto cache = parse_index_cache(*bytes, model)) {
      loaded.cache = std::move(*cache);
      loaded.usable = true;
      loaded.files = loaded.cache.files.size();
    }
  }
  // A missing or unusable file leaves an empty cache, so every file is embedded anew.
  if (!loaded.usable) loaded.cache.model = model;
  return loaded;
}

// One file of the new cache: its chunks are result[begin, end).
struct BuiltRecord {
  std::string path;
  uint64_t mtime = 0;
  size_t begin = 0;
  size_t end = 0;
  bool cacheable = true;  // false when an embedding holds a non-finite number
};

bool all_finite(const Chunk& chunk) {
  return std::all_of(chunk.embedding.begin(), chunk.embedding.end(), [](float x) { return std::isfinite(x); });
}

// A null token means that the build cannot be cancelled.
bool cancelled(const CancelToken& token) { return token && token->is_cancelled(); }

// Good for one run: run() drains the loaded cache and moves the result out. The request is held by
// reference and must outlive the builder.
class Builder {
 public:
  explicit Builder(const CorpusBuildRequest& request) : request_(request) {}

  Result<CorpusIndex> run();

 private:
  void report(uint64_t done, uint64_t total, const std::string& message) const {
    if (request_.progress) request_.progress(done, total, message);
  }
  Status index_file(const fs::path& file, std::string path_text, uint64_t mtime);
  // Must be called right after a file's chunks are appended and before those of the next, since it
  // checks everything from begin to the end of the vector. A file with a non-finite embedding
  // stays in the result but not in the cache, so the next build embeds it again.
  void finish_record(BuiltRecord record) {
    auto first = out_.chunks.begin() + static_cast<std::ptrdiff_t>(record.begin);
    record.cacheable = std::all_of(first, out_.chunks.end(), all_finite);
    records_.push_back(std::move(record));
  }
  Status embed_pieces(const std::string& path_text, const std::vector<std::string>& pieces);
  bool cache_unchanged() const;
  void save() const;

  const CorpusBuildRequest& request_;
  LoadedCache loaded_;
  CorpusIndex out_;
  // Records hold indices rather than pointers because the chunk vector may reallocate as it grows.
  std::vector<BuiltRecord> records_;
};

Status Builder::embed_pieces(const std::string& path_text, const std::vector<std::string>& pieces) {
  // Runs on across batches, so the first piece of the second batch has index 16.
  uint64_t position = 0;
  for (size_t start = 0; start < pieces.size(); start += kEmbedBatch) {
    std::vector<std::string> batch(pieces.begin() + static_cast<std::ptrdiff_t>(start),
                                   pieces.begin() + static_cast<std::ptrdiff_t>(std::min(start + kEmbedBatch, pieces.size())));
    auto vectors = embed_texts(request_.base_url, request_.model, batch, request_.cancel);
    // Checked before the result, so a cancelled build reports its own text whether the request
    // failed or succeeded.
    if (cancelled(request_.cancel)) return fail(kCancelled);
    if (!vectors) return vectors.failure();
    // The client refuses a reply whose count differs, so texts and vectors pair one to one.
    for (size_t i = 0; i < batch.size() && i < vectors->size(); ++i) {
      out_.chunks.push_back(Chunk{path_text, position++, std::move(batch[i]), std::move((*vectors)[i])});
    }
  }
  return {};
}

Status Builder::index_file(const fs::path& file, std::string path_text, uint64_t mtime) {
  auto cached = loaded_.cache.files.find(path_text);
  // The time must be equal, not merely older, so a file restored with an earlier time is embedded
  // again.
  if (cached != loaded_.cache.files.end() && cached->second.mtime == mtime && !cached->second.chunks.empty()) {
    BuiltRecord record{path_text, mtime, out_.chunks.size(), 0, true};
    for (auto& chunk : cached->second.chunks) out_.chunks.push_back(std::move(chunk));
    // The chunks have been moved out, so the entry must go; otherwise another path with the same
    // lossy text could reuse emptied chunks.
    loaded_.cache.files.erase(cached);
    record.end = out_.chunks.size();
    out_.stats.reused += record.end - record.begin;
    finish_record(std::move(record));
    return {};
  }
  auto bytes = read_file(file);
  if (!bytes || !text::is_valid_utf8(*bytes)) return {};  // skipped without a record
  std::vector<std::string> pieces = path_extension(file) == std::optional<std::string>("md") ? chunk_text(*bytes)
                                                                                             : chunk_code(*bytes);
  if (pieces.empty()) return {};
  // begin is taken before embedding adds chunks. path_text is moved here, so the next line reads
  // the path from the record.
  BuiltRecord record{std::move(path_text), mtime, out_.chunks.size(), 0, true};
  if (auto embedded = embed_pieces(record.path, pieces); !embedded) return embedded;
  record.end = out_.chunks.size();
  out_.stats.embedded += record.end - record.begin;
  finish_record(std::move(record));
  return {};
}

// A build that embedded nothing and dropped nothing would write back the file it read;
// skipping that write is safe while no other build has replaced the file since.
bool Builder::cache_unchanged() const {
  // With nothing embedded, every record came from the cache, so equal counts mean none was
  // dropped. Ten cached files of which one was deleted give nine records, and the cache is
  // written.
  if (!loaded_.usable || out_.stats.embedded != 0 || records_.size() != loaded_.files) return false;
  if (!std::all_of(records_.begin(), records_.end(), [](const BuiltRecord& r) { return r.cacheable; })) return false;
  return loaded_.identity && FileIdentity::of(request_.cache_path) == loaded_.identity;
}

void Builder::save() const {
  if (cache_unchanged()) return;
  std::vector<CacheRecordView> views;
  views.reserve(records_.size());
  for (const auto& record : records_) {
    if (!record.cacheable) continue;
    // The views point into the chunk vector, so they hold only while it is neither changed nor
    // moved.
    std::span<const Chunk> chunks(out_.chunks.data() + record.begin, record.end - record.begin);
    views.push_back({record.path, record.mtime, chunks});
  }
  save_index_cache(request_.cache_path, request_.model, views);
}

Result<CorpusIndex> Builder::run() {
  std::error_code error;
  // Stops before the walk, since a missing root would yield no files and the save would then
  // replace the cache with an empty one.
  if (!fs::exists(request_.root, error)) return fail("corpus root not found: " + request_.root);
  loaded_ = load_cache(request_.cache_path, request_.model);

  const std::vector<fs::path> files = collect_corpus_files(request_.root, request_.filter);
  const uint64_t total = files.size();
  for (uint64_t i = 0; i < total; ++i) {
    if (cancelled(request_.cancel)) return fail(kCancelled);
    std::string path_text = text::to_utf8_lossy(files[i].native());
    // Read before the contents: a file changed in between is stored under its older time, so the
    // next build can notice the change.
    uint64_t mtime = file_mtime_secs(files[i]);
    report(i, total, path_text);
    if (auto indexed = index_file(files[i], std::move(path_text), mtime); !indexed) return indexed.failure();
  }
  report(total, total, "done");
  // The last point at which cancelling still prevents the cache from being written.
  if (cancelled(request_.cancel)) return fail(kCancelled);
  // Has to precede the move of out_ below, because saving reads its chunks.
  save();
  out_.stats.files = total;
  out_.stats.chunks = out_.chunks.size();
  out_.stats.root = request_.root;
  return std::move(out_);
}

}  // namespace

ordered_json index_stats_json(const IndexStats& stats) {
  return ordered_json{{"files", stats.files},
                      {"chunks", stats.chunks},
                      {"embedded", stats.embedded},
                      {"reused", stats.reused},
                      {"root", stats.root}};
}

// Walks depth first with its own stack of iterators. Errors skip the affected entry or folder
// instead of failing the walk, and the order of files is whatever the file system gives.
std::vector<fs::path> collect_corpus_files(const fs::path& root, CorpusFilter filter) {
  std::vector<fs::path> files;
  auto consider = [&](const fs::directory_entry& entry) {
    std::error_code error;
    // This test follows links, so a link to a regular file is considered, although linked folders
    // are not entered.
    if (entry.is_regular_file(error) && filter(entry.path())) files.push_back(entry.path());
  };
  std::error_code error;
  fs::directory_entry top(root, error);
  if (error) return files;
  // A root that is not a folder is offered to the filter by itself.
  if (!top.is_directory(error)) {
    consider(top);
    return files;
  }
  std::vector<fs::directory_iterator> stack;
  fs::directory_iterator first(root, fs::directory_options::skip_permission_denied, error);
  if (!error) stack.push_back(std::move(first));
  while (!stack.empty()) {
    fs::directory_iterator& current = stack.back();
    if (current == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    // The entry is copied and the iterator advanced before any push, because push_back may
    // reallocate the stack and invalidate `current`.
    fs::directory_entry entry = *current;
    current.increment(error);
    if (error) current = fs::directory_iterator();  // the rest of an unreadable folder is skipped
    std::error_code kind_error;
    // Leaving linked folders unentered keeps a link to a parent folder from making the walk
    // endless.
    if (!entry.is_symlink(kind_error) && entry.is_directory(kind_error)) {
      fs::directory_iterator inner(entry.path(), fs::directory_options::skip_permission_denied, kind_error);
      if (!kind_error) stack.push_back(std::move(inner));
      continue;
    }
    consider(entry);
  }
  return files;
}

Result<CorpusIndex> build_corpus_index(const CorpusBuildRequest& request) { return Builder(request).run(); }

}  // namespace velto
