/*
 * Searches a folder tree for files whose relative path or content holds the query, ignoring letter
 * case. path_search walks the tree, filters files by kind, scores path and content hits
 * separately, then sorts the rows and cuts them to the limit. The content search lower-cases text
 * the same way as the query, and reports the first matching line of a file with its number. Files
 * that cannot be searched for content can still be found by path.
 */
#include "runtime_bridge/path_search.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <sys/stat.h>

#include <system_error>

#include "base/records.hpp"
#include "base/text.hpp"
#include "runtime_bridge/tree_walk.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 5> kSkippedNames = {".git", "node_modules", "target", "dist", ".next"};
constexpr size_t kSnippetChars = 500;
constexpr uint64_t kMaxFiles = 5000;           // files counted before the walk stops
constexpr uint64_t kMaxContentBytes = 2097152;  // larger files get no content match

// The extensions of a kind; nullptr when the kind admits every file.
const std::vector<std::string_view>* kind_extensions(const std::string& kind) {
  static const std::vector<std::string_view> scripts = {"ps1", "py", "mjs", "js", "sh", "bat", "cmd"};
  static const std::vector<std::string_view> code = {"rs", "ts", "tsx", "js", "jsx", "py",
                                                     "go", "java", "cs", "cpp", "c", "h"};
  static const std::vector<std::string_view> config = {"json", "toml", "yaml", "yml", "env"};
  static const std::vector<std::string_view> docs = {"md", "txt", "rst"};
  if (kind == "scripts") return &scripts;
  if (kind == "code") return &code;
  if (kind == "config") return &config;
  if (kind == "docs") return &docs;
  // Any other kind, "all" and misspelt ones included, lands here and sets no filter.
  return nullptr;
}

bool admitted(const fs::path& file, const std::vector<std::string_view>* extensions) {
  if (extensions == nullptr) return true;
  std::string extension = file.extension().string();
  // When a kind is set, a file without an extension, such as Makefile, is refused. Otherwise the
  // dot is dropped and case ignored, so Main.CPP counts as "cpp".
  if (extension.empty()) return false;
  extension = text::to_lower(text::to_utf8_lossy(extension.substr(1)));
  return std::find(extensions->begin(), extensions->end(), extension) != extensions->end();
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The query, the paths and non-ASCII content all pass through here, so they are compared in the
// same lowered form. Pure ASCII takes the cheaper route.
std::string lower(std::string_view s) { return is_ascii(s) ? text::ascii_lower(s) : text::to_lower(s); }

// The first hit in a file: a line number counted from 1, and the line's own text in its original
// case, which content_match trims and shortens.
struct ContentMatch {
  uint64_t line;
  std::string snippet;
};

// The line (from `start`, without its line feed or the carriage return before it).
std::string_view line_at(std::string_view body, size_t start) {
  size_t end = body.find('\n', start);
  std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Tests each line on its own, so a match can never span two lines. A query containing a line feed
// therefore finds nothing, because line_at has cut the feed off.
std::optional<ContentMatch> match_by_lines(std::string_view body, const std::string& needle) {
  uint64_t number = 0;
  for (size_t start = 0; start < body.size();) {
    ++number;
    std::string_view line = line_at(body, start);
    if (lower(line).find(needle) != std::string::npos) return ContentMatch{number, std::string(line)};
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

char ascii_fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Boyer-Moore-Horspool over ASCII text folded to lower case on the fly; `needle` is
// already lower-cased.
size_t find_folded(std::string_view text, std::string_view needle) {
  size_t n = needle.size();
  // An empty needle must leave here, since the loop below reads the byte at pos + n - 1.
  if (n == 0) return 0;
  if (n > text.size()) return std::string_view::npos;
  std::array<size_t, 256> shift;
  shift.fill(n);
  // A byte's shift is its distance from the needle's end, and later occurrences overwrite earlier
  // ones. For "abc", a gives 2, b gives 1 and everything else 3. The last byte is left out because
  // its distance of 0 would stop the search from advancing.
  for (size_t i = 0; i + 1 < n; ++i) {
    auto c = static_cast<unsigned char>(needle[i]);
    shift[c] = n - 1 - i;
    // The table is indexed with unfolded text bytes, so the upper-case form of a letter needs the
    // same shift. Without it, a capital would skip the full length and could jump over a match.
    if (c >= 'a' && c <= 'z') shift[c - 'a' + 'A'] = n - 1 - i;
  }
  // In "xxabc" with needle "abc", the first window ends on a, which shifts by 2, and the window at
  // 2 matches.
  for (size_t pos = 0; pos + n <= text.size(); pos += shift[static_cast<unsigned char>(text[pos + n - 1])]) {
    size_t j = n;
    while (j > 0 && ascii_fold(text[pos + j - 1]) == needle[j - 1]) --j;
    if (j == 0) return pos;
  }
  return std::string_view::npos;
}

// `at` is an offset into `searched`, and lower-casing can change the byte length of non-ASCII
// text, so it must not be used on `body`. Line feeds carry over instead: in "a\nb\nfoo" a hit at 4
// has two feeds before it, which leads to the third line of `body`.
ContentMatch match_at(std::string_view body, std::string_view searched, size_t at) {
  auto line_index = static_cast<uint64_t>(std::count(searched.begin(), searched.begin() + static_cast<long>(at), '\n'));
  size_t start = 0;
  for (uint64_t i = 0; i < line_index; ++i) start = body.find('\n', start) + 1;
  return ContentMatch{line_index + 1, std::string(line_at(body, start))};
}

// Lower-casing neither adds nor removes line feeds, so the whole text is searched at once
// and the hit mapped back to its line. ASCII text is folded on the fly instead of copied.
// A query holding a line break could match across lines that way: it goes line by line.
std::optional<ContentMatch> first_matching_line(std::string_view body, const std::string& needle) {
  if (needle.find_first_of("\r\n") != std::string::npos) return match_by_lines(body, needle);
  if (is_ascii(body)) {
    size_t at = find_folded(body, needle);
    if (at == std::string_view::npos) return std::nullopt;
    return match_at(body, body, at);
  }
  std::string lowered = lower(body);
  size_t at = lowered.find(needle);
  if (at == std::string::npos) return std::nullopt;
  return match_at(body, lowered, at);
}

std::optional<ContentMatch> content_match(const fs::path& file, const std::string& needle) {
  std::error_code ec;
  uint64_t size = fs::file_size(file, ec);
  if (ec || size > kMaxContentBytes) return std::nullopt;
  // The limit is applied again while reading because the file may have grown since its size was
  // taken.
  auto read = read_file_up_to(file, kMaxContentBytes);
  if (!read || read->too_large) return std::nullopt;
  const std::string& bytes = read->bytes;
  // Content that is neither ASCII nor valid UTF-8, as in many binary files, is not searched.
  if (!is_ascii(bytes) && !text::is_valid_utf8(bytes)) return std::nullopt;
  auto match = first_matching_line(bytes, needle);
  // Trimming comes first, so indentation does not use up the 500 characters.
  if (match) match->snippet = text::first_chars(text::trim(match->snippet), kSnippetChars);
  return match;
}

uint64_t mtime_ms(const fs::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return 0;
  // Times before 1970 are reported as 0, since the unsigned conversion would turn them into huge
  // values. Otherwise 12 s and 345678901 ns give 12345.
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

json result_row(const WalkEntry& entry, int score, const std::optional<ContentMatch>& content, bool path_hit) {
  std::error_code ec;
  // The size is read separately for the row; if the file has vanished meanwhile, the error code
  // turns it into 0 and the row is kept.
  uint64_t size = fs::file_size(entry.path, ec);
  json reasons = json::array();
  if (path_hit) reasons.push_back("path");
  if (content) reasons.push_back("content");
  return json{{"line", content ? json(content->line) : json(nullptr)},
              {"mtime", mtime_ms(entry.path)},
              {"path", text::to_utf8_lossy(entry.path.string())},
              {"reasons", std::move(reasons)},
              {"relative", entry.relative_forward},
              {"score", score},
              {"size", ec ? 0 : size},
              {"snippet", content ? content->snippet : std::string()}};
}

}  // namespace

Result<json> path_search(const std::string& root, const std::string& query, std::optional<uint64_t> k,
                         std::optional<bool> include_content, std::optional<std::string> kind) {
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) return fail("search root is not a directory: " + root);
  // No limit given means 40, and others are forced into range: 0 becomes 1 and 500 becomes 200.
  uint64_t limit = std::clamp<uint64_t>(k.value_or(40), 1, 200);
  // An empty query never opens files. It counts as a path hit for every admitted file, so the
  // result is a plain listing in walk order.
  bool search_content = include_content.value_or(true) && !query.empty();
  const auto* extensions = kind_extensions(kind.value_or("all"));
  std::string needle = lower(query);

  std::vector<std::pair<int, json>> rows;
  TreeWalk walk(root, {kSkippedNames.begin(), kSkippedNames.end()});
  uint64_t counted = 0;
  while (auto entry = walk.next(counted >= kMaxFiles)) {
    if (!entry->regular_file) continue;
    if (++counted > kMaxFiles) break;
    // The kind is checked after counting, so files of other kinds also use up the scan cap.
    if (!admitted(entry->path, extensions)) continue;
    bool path_hit = needle.empty() || lower(entry->relative_forward).find(needle) != std::string::npos;
    std::optional<ContentMatch> content;
    if (search_content) content = content_match(entry->path, needle);
    // A file scores 150 for both hits, 100 for path alone and 50 for content alone, so any path
    // hit ranks above a content-only one.
    int score = (path_hit ? 100 : 0) + (content ? 50 : 0);
    if (score == 0) continue;
    rows.emplace_back(score, result_row(*entry, score, content, path_hit));
  }
  // The sort is stable, so files with equal scores stay in walk order. The limit is applied only
  // afterwards; cutting earlier could drop a better row found late in the walk.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  json results = json::array();
  for (size_t i = 0; i < rows.size() && i < limit; ++i) results.push_back(std::move(rows[i].second));
  return json{{"error", nullptr},
              {"indexed", counted},
              {"results", std::move(results)},
              {"scanned", counted},
              {"warning", counted >= kMaxFiles ? json("scan capped at 5000 files") : json(nullptr)}};
}

// Optional arguments are passed on unset, so the defaults stay in path_search, which the fabric
// worker also calls.
CommandResult path_search_command(CommandCall& call) {
  std::string root = call.args.text("root");
  std::string query = call.args.text("query");
  auto k = call.args.opt_u64("k");
  auto include_content = call.args.opt_bool("includeContent");
  auto kind = call.args.opt_text("kind");
  auto result = path_search(root, query, k, include_content, kind);
  if (!result) return result.failure();
  return ordered_json(*result);
}

}  // namespace velto
