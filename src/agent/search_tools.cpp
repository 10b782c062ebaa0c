/*
 * Answers the agent's search calls with plain text, failures included, so a call reports its
 * problem in the text it returns. The grep path builds one Grep per call: walk finds regular files
 * depth first, search_file cuts each into runs of whole lines, scan_lines turns matching lines
 * into entries, and result joins them. Entries pile up across files in one shared list, and its
 * size is what stops the walk and bounds each scan. The semantic search and language-server paths
 * instead check their arguments, pass the question on to a service or server, and shape its reply.
 */
#include "agent/search_tools.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "agent/companion_client.hpp"
#include "agent/conversation.hpp"
#include "agent/file_tools.hpp"
#include "agent/tool_executor.hpp"
#include "agent/workspace_files.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

// Files below these folders never match, so the walk does not enter them.
bool is_skipped_folder(std::string_view name) { return name == ".git" || name == "node_modules" || name == "target"; }

// Bytes asked of one read. A longer line is still found whole, because search_file carries the
// unfinished tail over to the next block.
constexpr size_t kReadBlock = 1 << 20;
// A "line" longer than this is not text a search can show; its file is passed over.
constexpr size_t kMaxLineBytes = 64u * 1024 * 1024;
constexpr size_t kSnippetBytes = 320;

// Returns the index of the first byte at or after `from` with its high bit set, or npos. The first
// loop tests eight bytes at once and stops at the word that holds such a byte; the second finds
// the byte itself and also covers a tail shorter than eight. The memcpy allows any alignment of `p
// + i`.
size_t first_non_ascii(std::string_view s, size_t from) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = from;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  for (; i < s.size(); ++i) {
    if (p[i] & 0x80) return i;
  }
  return std::string_view::npos;
}

// ASCII bytes are valid UTF-8 on their own, so the full check can start at the first other byte,
// and pure ASCII text skips it.
bool valid_utf8(std::string_view s) {
  size_t at = first_non_ascii(s, 0);
  return at == std::string_view::npos || text::is_valid_utf8(s.substr(at));
}

// One grep over the workspace: the lower-cased pattern and the entries so far.
class Grep {
 public:
  Grep(std::string pattern, CancelToken cancel) : pattern_(text::to_lower(pattern)), cancel_(std::move(cancel)) {
    // Tested on the lowered pattern, the form that lines are compared with.
    pattern_ascii_ = first_non_ascii(pattern_, 0) == std::string_view::npos;
  }

  void walk(const std::filesystem::path& root);
  std::string result() const;

 private:
  // An open folder on the walk's stack. The stack owns `dir`: it is closed when its entries run
  // out or when the walk ends. `relative` is the path below the root without a leading slash,
  // empty for the root itself.
  struct Folder {
    DIR* dir;
    std::string relative;
  };

  bool full() const { return entries_.size() >= kGrepMatchLimit; }
  void search_file(int fd, const std::string& relative);
  void scan_lines(std::string_view lines, const std::string& shown, size_t& line_number,
                  std::vector<std::string>& found) const;
  bool line_matches(std::string_view line, std::string_view lowered) const;

  std::string pattern_;
  CancelToken cancel_;  // a cancelled run stops the walk at the next file
  bool pattern_ascii_ = true;
  std::vector<std::string> entries_;
};

// Walks depth first with its own stack instead of recursion, so deep trees don't use up the call
// stack, though each level keeps one descriptor open. A folder or file that cannot be opened is
// passed over. Entries come in readdir order, which is not sorted.
void Grep::walk(const std::filesystem::path& root) {
  // Lines never hold a line feed.
  if (pattern_.find('\n') != std::string::npos) return;
  int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return;
  DIR* root_dir = ::fdopendir(root_fd);
  // Once fdopendir succeeds the stream owns the descriptor and closedir closes both; only on
  // failure must it be closed by hand.
  if (root_dir == nullptr) {
    ::close(root_fd);
    return;
  }
  std::vector<Folder> stack{{root_dir, ""}};
  while (!stack.empty() && !full() && !(cancel_ && cancel_->is_cancelled())) {
    DIR* dir = stack.back().dir;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      ::closedir(dir);
      stack.pop_back();
      continue;
    }
    // This view points into the stream's own buffer and holds only until the next readdir on it,
    // so the path kept on the stack is a copy.
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    // Some file systems don't report a type, so it is looked up. The lookup doesn't follow links,
    // so a symbolic link stays DT_UNKNOWN here and is skipped, as DT_LNK is below.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    std::string relative = stack.back().relative.empty() ? std::string(name) : stack.back().relative + "/" + std::string(name);
    if (type == DT_DIR) {
      if (is_skipped_folder(name)) continue;
      // Opened relative to the parent's descriptor, and O_NOFOLLOW refuses a link that took the
      // folder's place since readdir. Not following links also keeps the walk out of link cycles.
      int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      DIR* child = ::fdopendir(fd);
      if (child == nullptr) {
        ::close(fd);
        continue;
      }
      stack.push_back({child, std::move(relative)});
    } else if (type == DT_REG) {
      // O_NONBLOCK keeps the open from hanging if the name has meanwhile become a FIFO;
      // search_file then checks the type of what was really opened.
      int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      search_file(fd, relative);
      ::close(fd);
    }
  }
  // Folders are left on the stack when the match limit or a cancellation ends the loop early.
  for (auto& folder : stack) ::closedir(folder.dir);
}

// Reads the file block by block; its matches count only once the whole file has proved to
// be UTF-8 text.
void Grep::search_file(int fd, const std::string& relative) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string shown = text::to_utf8_lossy(relative);
  std::vector<std::string> found;
  // Bytes after the last line feed seen so far. If one block ends in "ab\ncd" and the next is
  // "e\n", "ab\n" is scanned first, "cd" waits here, and "cde\n" is scanned next.
  std::string pending;
  size_t line_number = 1;
  std::string block(kReadBlock, '\0');
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    // Leaving here drops `found`, so a file that fails midway gives no entries, even for lines
    // already matched.
    if (n < 0) return;
    if (n == 0) break;
    pending.append(block.data(), static_cast<size_t>(n));
    size_t last_newline = pending.rfind('\n');
    if (last_newline == std::string::npos) {
      if (pending.size() > kMaxLineBytes) return;
      continue;
    }
    std::string_view complete(pending.data(), last_newline + 1);
    // Line feeds never fall inside a character, so whole lines are checked on their own.
    if (!valid_utf8(complete)) return;
    scan_lines(complete, shown, line_number, found);
    pending.erase(0, last_newline + 1);
  }
  // What remains is a last line without a line feed. A character cut off by the end of the file
  // fails this check and discards the whole file's matches.
  if (!valid_utf8(pending)) return;
  if (!pending.empty()) scan_lines(pending, shown, line_number, found);
  for (auto& entry : found) {
    if (full()) break;
    entries_.push_back(std::move(entry));
  }
}

// `lowered` must be the same slice of the ASCII-lowered text as `line` is of the original. A pure
// ASCII line can't hold a pattern with other characters, and for the rest the ASCII lowering is
// already complete.
bool Grep::line_matches(std::string_view line, std::string_view lowered) const {
  if (first_non_ascii(line, 0) == std::string_view::npos) {
    return pattern_ascii_ && lowered.find(pattern_) != std::string_view::npos;
  }
  return text::contains(text::to_lower(line), pattern_);
}

// Adds the matching lines of a run of whole lines (the last may lack its line feed) until
// the file has given as many entries as the search still takes. Candidates come from a
// search of the ASCII-lowered text; lines with other characters are lower-cased in full.
void Grep::scan_lines(std::string_view lines, const std::string& shown, size_t& line_number,
                      std::vector<std::string>& found) const {
  size_t wanted = kGrepMatchLimit - std::min(kGrepMatchLimit, entries_.size());
  // Offsets found in this copy are used on `lines` too, so the lowering must keep every byte in
  // place. Lower-casing all of Unicode can change a character's length, which is why it is left to
  // single lines.
  std::string lowered = text::ascii_lower(lines);
  std::string_view low(lowered);
  size_t pos = 0, counted = 0;
  size_t non_ascii = first_non_ascii(lines, 0);
  while (pos < lines.size() && found.size() < wanted) {
    // An empty pattern makes every line a candidate, blank ones included.
    size_t hit = pattern_.empty() ? pos : low.find(pattern_, pos);
    // The last non-ASCII position stays good until `pos` passes it, which avoids rescanning the
    // text for each line.
    if (non_ascii != std::string_view::npos && non_ascii < pos) non_ascii = first_non_ascii(lines, pos);
    // npos is the largest size_t, so the minimum picks whichever candidate exists and is npos only
    // when neither does.
    size_t candidate = std::min(hit, non_ascii);
    if (candidate == std::string_view::npos) break;
    // `pos` begins a line, so the search back for the line's start stops at pos - 1 at the latest.
    size_t start = pos;
    // When the candidate is at `pos` the line starts there; the test also keeps `candidate - 1`
    // from wrapping at 0.
    if (candidate > pos) {
      size_t newline = lines.rfind('\n', candidate - 1);
      if (newline != std::string_view::npos && newline >= pos) start = newline + 1;
    }
    size_t end = lines.find('\n', candidate);
    if (end == std::string_view::npos) end = lines.size();
    std::string_view line = lines.substr(start, end - start);
    std::string_view line_low = low.substr(start, end - start);
    // The carriage return of a CRLF ending is dropped from both views so that they stay the same
    // length.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      line_low.remove_suffix(1);
    }
    if (pattern_.empty() || line_matches(line, line_low)) {
      // Line feeds are counted only up to a matching line. For "a\nb\nfoo\n" and the pattern
      // "foo", `start` is 4 and two feeds precede it, so the number goes from 1 to 3.
      line_number += static_cast<size_t>(std::count(lines.begin() + static_cast<long>(counted),
                                                    lines.begin() + static_cast<long>(start), '\n'));
      counted = start;
      found.push_back(shown + ":" + std::to_string(line_number) + ": " + text::trim(line));
    }
    // Going on after the line's end gives at most one entry per line, however often the pattern
    // occurs in it.
    pos = end + 1;
  }
  // Counts the feeds from the last match to the end, so that the next run of lines starts with the
  // right number: 4 in the example above.
  line_number += static_cast<size_t>(
      std::count(lines.begin() + static_cast<long>(std::min(counted, lines.size())), lines.end(), '\n'));
}

std::string Grep::result() const {
  if (entries_.empty()) return "[no matches]";
  std::string out;
  for (const auto& entry : entries_) {
    if (!out.empty()) out += '\n';
    out += entry;
  }
  // The note also appears at exactly 100 entries, because the walk stops there without looking for
  // another match.
  if (full()) out += "\n[...100+ matches]";
  return truncate_with_marker(out, kToolOutputLimit);
}

std::optional<uint32_t> position_argument(const json& arguments, const char* key) {
  if (!arguments.is_object()) return std::nullopt;
  auto found = arguments.find(key);
  if (found == arguments.end() || !is_count(*found)) return std::nullopt;
  // The JSON library stores signed and unsigned integers apart, so the value is read by its stored
  // kind. The range check below then makes 4294967296 absent, where a plain cast would turn it
  // into 0.
  uint64_t value = found->is_number_unsigned() ? found->get<uint64_t>() : static_cast<uint64_t>(found->get<int64_t>());
  if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

std::string grep_tool(const ToolContext& context, const json& arguments) {
  Grep grep(tool_arg_text(arguments, "pattern"), context.cancel);
  grep.walk(context.workspace);
  return grep.result();
}

std::string semantic_search_tool(const ToolContext& context, const json& arguments) {
  std::string query = tool_arg_text(arguments, "query");
  if (text::is_blank(query)) return "[error] semantic_search needs a `query`.";
  json body = {{"k", 6}, {"query", query}, {"root", context.workspace.string()}};
  auto reply = services_post("/code_search", body, kServicesCodeSearchTimeout, context.cancel);
  if (!reply) return "[semantic_search] unavailable (velto-services not running) \u2014 use grep instead.";
  // Points into `reply`, which must outlive it. A reply without a `results` array is treated like
  // one with no hits.
  const json* results = nullptr;
  if (reply->is_object() && reply->contains("results") && (*reply)["results"].is_array()) results = &(*reply)["results"];
  if (results == nullptr || results->empty()) {
    return "[semantic_search] no matches (index may still be warming \u2014 try grep, or rerun).";
  }
  std::string out;
  if (reply->contains("embedding") && (*reply)["embedding"] == true) {
    out = "(semantic index still warming \u2014 these are keyword matches; rerun shortly for meaning-based results)\n";
  }
  // A hit of the wrong shape is still listed, with "?" for its path and an empty snippet.
  for (const auto& hit : *results) {
    std::string path = "?", snippet;
    if (hit.is_object()) {
      if (hit.contains("path") && hit["path"].is_string()) path = hit["path"].get<std::string>();
      if (hit.contains("text") && hit["text"].is_string()) snippet = hit["text"].get<std::string>();
    }
    out += "\n\u2022 " + path + "\n" + truncate_with_marker(snippet, kSnippetBytes) + "\n";
  }
  return out;
}

Result<LspToolArgs> read_lsp_tool_args(const ToolContext& context, const json& arguments) {
  LspToolArgs args;
  args.path = tool_arg_text(arguments, "path");
  auto resolved = confine_workspace_path(context.workspace, args.path);
  // The path is the only argument that can fail the call; a bad position or a symbol that isn't a
  // string is simply left absent.
  if (!resolved) return resolved.failure();
  args.resolved = std::move(*resolved);
  args.line = position_argument(arguments, "line");
  args.character = position_argument(arguments, "character");
  if (arguments.is_object() && arguments.contains("symbol") && arguments["symbol"].is_string()) {
    args.symbol = arguments["symbol"].get<std::string>();
  }
  return args;
}

std::string lsp_tool(const ToolContext& context, LspOperation operation, const json& arguments) {
  std::string path = tool_arg_text(arguments, "path");
  // Which server answers is known before the file is looked at.
  if (!lsp_server_for(path)) return "[error] no language server mapped for " + path;
  auto args = read_lsp_tool_args(context, arguments);
  if (!args) return "[error] " + args.error();
  LspQuery query{context.workspace, args->path, args->line, args->character, args->symbol, operation};
  auto answer = lsp_query(query, context.cancel);
  // Checked after the query, so a cancelled run gets this text whatever the query answered.
  if (context.cancel && context.cancel->is_cancelled()) return "[error] lsp task failed: cancelled";
  // The query's own error text is passed on as it is, without an "[error]" prefix.
  return answer ? *answer : answer.error();
}

}  // namespace velto
