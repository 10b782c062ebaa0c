/*
 * Turns an index cache into JSON text and back, and picks the file where a workspace's cache
 * lives. Reading goes through a streaming handler: a stack holds the open containers, a slot says
 * what the next value has to be, and bit masks note the members already seen. A callback that
 * returns false ends the parse, and loading then falls back to an empty cache for the requested
 * model. Writing joins the text by hand, with version and model ahead of the files, so the reader
 * can refuse either before it meets a vector.
 */
#include "secondvelto/index_cache.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "base/float32.hpp"
#include "base/folders.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/private_temp.hpp"
#include "base/records.hpp"
#include "base/text.hpp"
#include "secondvelto/retrieved_note.hpp"

namespace velto {
namespace {

// Reads the cache straight into its records, without building a JSON tree: a cache holds
// hundreds of numbers per chunk, and a tree of them would take several times the memory of
// the floats. Any departure from the shape stops the parse, which makes the cache unusable.
class CacheReader : public nlohmann::json_sax<json> {
 public:
  // Holds the model by reference, so the string passed in must outlive the reader.
  explicit CacheReader(const std::string& model) : model_(model) {}

  // An empty stack alone is not enough, since it is also the state before the first value; the
  // mask proves that a complete top object was read.
  bool finished() const { return stack_.empty() && seen_top_ == kAllTop; }
  IndexCache take() { return std::move(cache_); }

  bool null() override { return scalar(Value::null); }
  bool boolean(bool) override { return scalar(Value::other); }
  // A non-negative value takes the unsigned route and can serve as a version, time or index. A
  // negative one carries no whole value, so -5 is accepted in an embedding but refused as an
  // mtime.
  bool number_integer(number_integer_t value) override {
    if (value >= 0) return number_unsigned(static_cast<uint64_t>(value));
    return scalar_number(static_cast<double>(value), std::nullopt);
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar_number(static_cast<double>(value), static_cast<uint64_t>(value));
  }
  // A number written with a fraction or exponent has no whole value either, so a version of 1.0 is
  // refused although it equals 1.
  bool number_float(number_float_t value, const string_t&) override { return scalar_number(value, std::nullopt); }
  bool string(string_t& value) override;
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override;
  bool key(string_t& name) override;
  bool end_object() override;
  bool start_array(std::size_t) override;
  bool end_array() override;
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The containers whose members matter; everything below an unknown member is skipped.
  enum class Frame { top, files, record, chunks, chunk, embedding, skipped };
  // What the next value must be.
  enum class Slot { top, version, model, files, record, mtime, chunks, chunk, path, chunk_index, text, embedding, number, skip };
  enum class Value { null, other };

  // One bit per required member, with the kAll value as their sum: for a chunk 1 + 2 + 4 + 8 = 15.
  // A new required member needs its own bit and a larger sum.
  static constexpr unsigned kVersion = 1, kModel = 2, kFiles = 4, kAllTop = 7;
  static constexpr unsigned kMtime = 1, kChunks = 2, kAllRecord = 3;
  static constexpr unsigned kPath = 1, kIndex = 2, kText = 4, kEmbedding = 8, kAllChunk = 15;

  // Null and booleans fit no known member, so they pass only where values are being skipped. A
  // null inside an embedding therefore ends the parse.
  bool scalar(Value) { return slot_ == Slot::skip; }
  bool scalar_number(double value, std::optional<uint64_t> whole);
  bool mark(unsigned& seen, unsigned bit) {
    if (seen & bit) return false;  // a repeated member
    seen |= bit;
    return true;
  }
  // The slot for the next value inside the innermost container.
  void next_slot() {
    if (stack_.empty()) return;
    switch (stack_.back()) {
      case Frame::chunks: slot_ = Slot::chunk; break;
      case Frame::embedding: slot_ = Slot::number; break;
      case Frame::skipped: slot_ = Slot::skip; break;
      default: break;  // objects set the slot at each key
    }
  }

  const std::string& model_;
  IndexCache cache_;
  std::vector<Frame> stack_;
  Slot slot_ = Slot::top;
  unsigned seen_top_ = 0;
  unsigned seen_record_ = 0;
  unsigned seen_chunk_ = 0;
  // Both pointers aim into cache_. Map elements keep their address when the map grows, and chunk_
  // is set again for each appended chunk, so a reallocating vector leaves no stale pointer in use.
  CachedFile* record_ = nullptr;
  Chunk* chunk_ = nullptr;
};

bool CacheReader::scalar_number(double value, std::optional<uint64_t> whole) {
  switch (slot_) {
    case Slot::skip: return true;
    case Slot::number:
      chunk_->embedding.push_back(narrow_to_float(value));
      return true;
    case Slot::version:
      return whole && *whole == kIndexCacheVersion && mark(seen_top_, kVersion);
    case Slot::mtime:
      if (!whole) return false;
      record_->mtime = *whole;
      return mark(seen_record_, kMtime);
    case Slot::chunk_index:
      if (!whole) return false;
      chunk_->chunk_index = *whole;
      return mark(seen_chunk_, kIndex);
    default: return false;
  }
}

bool CacheReader::string(string_t& value) {
  switch (slot_) {
    case Slot::skip: return true;
    case Slot::model:
      // Another model's vectors are of no use: stop reading at once.
      if (value != model_ || !mark(seen_top_, kModel)) return false;
      cache_.model = value;
      return true;
    case Slot::path:
      // Moving before the repeat check does no harm: a repeated member makes mark return false,
      // and the whole partial cache is then dropped.
      chunk_->path = std::move(value);
      return mark(seen_chunk_, kPath);
    case Slot::text:
      chunk_->text = std::move(value);
      return mark(seen_chunk_, kText);
    default: return false;
  }
}

bool CacheReader::start_object(std::size_t) {
  switch (slot_) {
    case Slot::top:
      if (!stack_.empty()) return false;
      stack_.push_back(Frame::top);
      return true;
    case Slot::files:
      if (!mark(seen_top_, kFiles)) return false;
      stack_.push_back(Frame::files);
      return true;
    case Slot::record:
      seen_record_ = 0;
      stack_.push_back(Frame::record);
      return true;
    case Slot::chunk:
      // Each chunk starts with an empty mask; without this reset the second chunk's members would
      // be taken for repeats.
      seen_chunk_ = 0;
      chunk_ = &record_->chunks.emplace_back();
      stack_.push_back(Frame::chunk);
      return true;
    case Slot::skip:
      // An unknown member's container gets a frame too, so that its closing bracket pops that
      // frame and not the known one around it.
      stack_.push_back(Frame::skipped);
      return true;
    default: return false;
  }
}

bool CacheReader::start_array(std::size_t) {
  switch (slot_) {
    case Slot::chunks:
      if (!mark(seen_record_, kChunks)) return false;
      stack_.push_back(Frame::chunks);
      // Arrays have no keys to set the slot, so it is set here for the first element; next_slot
      // sets it again after each chunk closes.
      slot_ = Slot::chunk;
      return true;
    case Slot::embedding:
      if (!mark(seen_chunk_, kEmbedding)) return false;
      stack_.push_back(Frame::embedding);
      slot_ = Slot::number;
      return true;
    case Slot::skip:
      stack_.push_back(Frame::skipped);
      return true;
    default: return false;
  }
}

bool CacheReader::key(string_t& name) {
  switch (stack_.back()) {
    case Frame::top:
      slot_ = name == "version" ? Slot::version : name == "model" ? Slot::model : name == "files" ? Slot::files : Slot::skip;
      return true;
    case Frame::files: {
      auto [entry, inserted] = cache_.files.try_emplace(std::move(name));
      record_ = &entry->second;
      slot_ = Slot::record;
      return inserted;  // a path listed twice
    }
    case Frame::record:
      slot_ = name == "mtime" ? Slot::mtime : name == "chunks" ? Slot::chunks : Slot::skip;
      return true;
    case Frame::chunk:
      slot_ = name == "path"          ? Slot::path
              : name == "chunk_index" ? Slot::chunk_index
              : name == "text"        ? Slot::text
              : name == "embedding"   ? Slot::embedding
                                      : Slot::skip;
      return true;
    case Frame::skipped: return true;
    default: return false;
  }
}

bool CacheReader::end_object() {
  Frame frame = stack_.back();
  stack_.pop_back();
  // An object may close only when its mask is full: a chunk without text ends at 1 + 2 + 8 = 11,
  // not 15, and stops the parse. The files object and skipped ones have no required members.
  if (frame == Frame::record && seen_record_ != kAllRecord) return false;
  if (frame == Frame::chunk && seen_chunk_ != kAllChunk) return false;
  if (frame == Frame::top && seen_top_ != kAllTop) return false;
  next_slot();
  return true;
}

bool CacheReader::end_array() {
  stack_.pop_back();
  next_slot();
  return true;
}

void append_json_string(std::string& out, std::string_view text) {
  out += dump_compact(json(std::string(text)));
}

}  // namespace

std::optional<IndexCache> parse_index_cache(std::string_view text, const std::string& model) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  // The parser would skip a byte-order mark; a cache never starts with one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (!check_json_depth(text)) return std::nullopt;
  CacheReader reader(model);
  bool parsed = false;
  try {
    parsed = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!parsed || !reader.finished()) return std::nullopt;
  return reader.take();
}

IndexCache load_index_cache(const std::filesystem::path& path, const std::string& model) {
  // A failed read and a failed parse both fall through to the fresh cache below.
  if (auto bytes = read_file(path)) {
    if (auto cache = parse_index_cache(*bytes, model)) return std::move(*cache);
  }
  IndexCache fresh;
  fresh.model = model;
  return fresh;
}

// Each path must occur only once in the views, because the reader refuses a cache that lists one
// twice.
std::string index_cache_text(const std::string& model, std::span<const CacheRecordView> files) {
  std::string out;
  size_t floats = 0;
  for (const auto& file : files) {
    for (const auto& chunk : file.chunks) floats += chunk.embedding.size();
  }
  // A rough guess that saves regrowth: two chunks of 384 floats reserve 64 + 768 * 12 = 9280
  // bytes. Paths and chunk texts are not counted, so the string may still grow.
  out.reserve(64 + floats * 12);
  out += "{\"version\":" + std::to_string(kIndexCacheVersion) + ",\"model\":";
  append_json_string(out, model);
  out += ",\"files\":{";
  bool first_file = true;
  for (const auto& file : files) {
    if (!first_file) out += ',';
    first_file = false;
    append_json_string(out, file.path);
    out += ":{\"mtime\":" + std::to_string(file.mtime) + ",\"chunks\":[";
    bool first_chunk = true;
    for (const auto& chunk : file.chunks) {
      if (!first_chunk) out += ',';
      first_chunk = false;
      out += "{\"path\":";
      append_json_string(out, chunk.path);
      out += ",\"chunk_index\":" + std::to_string(chunk.chunk_index) + ",\"text\":";
      append_json_string(out, chunk.text);
      out += ",\"embedding\":[";
      for (size_t i = 0; i < chunk.embedding.size(); ++i) {
        if (i != 0) out += ',';
        out += float32_text(chunk.embedding[i]);
      }
      out += "]}";
    }
    out += "]}";
  }
  out += "}}";
  return out;
}

void save_index_cache(const std::filesystem::path& path, const std::string& model,
                      std::span<const CacheRecordView> files) {
  (void)write_text_atomic(path, index_cache_text(model, files), FileAccess::owner_only);
}

// The views point into the given cache, so its files must not change until the text is built. The
// version written is the constant, not the cache's own field.
void save_index_cache(const std::filesystem::path& path, const IndexCache& cache) {
  std::vector<CacheRecordView> views;
  views.reserve(cache.files.size());
  for (const auto& [file, record] : cache.files) views.push_back({file, record.mtime, record.chunks});
  save_index_cache(path, cache.model, views);
}

uint64_t file_mtime_secs(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(info.st_mtim.tv_sec);
}

std::filesystem::path code_index_path(std::string_view workspace) {
  // The longest name is 11 characters of prefix, 16 hex digits, 5 of suffix and the terminator, 33
  // in all, so it fits in 48.
  char name[48];
  // Lower-casing makes /Work/App and /work/app share one cache file.
  std::snprintf(name, sizeof name, "code_index_%llx.json",
                static_cast<unsigned long long>(text_hash(text::to_lower(workspace))));
  if (auto folder = folders::app_data_folder()) return *folder / name;
  if (auto folder = folders::private_temp_folder()) return *folder / name;
  // Never the shared temporary folder itself: saving makes the cache's folder owner-only.
  return folders::temp_folder() / "zadoruza-code-index" / name;
}

}  // namespace velto
