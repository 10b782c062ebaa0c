/*
 * Parses a single-file unified diff into hunks and applies them to a text, even when their line
 * numbers are somewhat off. Parser walks the patch lines with one index: leading chatter, headers,
 * then hunks, whose declared counts decide where each ends. apply_unified_diff takes the hunks in
 * order, finds the old lines of each at or near the expected place and copies the untouched lines
 * between them. The result is all or nothing: one hunk that fits nowhere yields no text. Lines are
 * handled as views, so the inputs must stay alive during a call.
 */
#include "agent/unified_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/text.hpp"

namespace velto {
namespace {

// The patch's lines, cut at line feeds only (a carriage return belongs to the line).
std::vector<std::string_view> patch_lines(std::string_view patch) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // A final line feed adds no empty line: "a\nb\n" gives two lines, while "a\n\nb" gives three.
  while (start < patch.size()) {
    size_t end = patch.find('\n', start);
    if (end == std::string_view::npos) end = patch.size();
    lines.push_back(patch.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The lone carriage return is an empty line of a patch with CRLF line ends.
bool is_blank_line(std::string_view line) { return line.empty() || line == "\r"; }

// Takes the leading digits off `s`. On failure `s` and `out` are left as they were.
bool read_number(std::string_view& s, size_t& out) {
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') {
    value = value * 10 + static_cast<uint64_t>(s[digits] - '0');
    // Checked after each digit, so the multiplication cannot overflow, and the signed arithmetic
    // on start lines later has ample room.
    if (value > (uint64_t{1} << 40)) return false;
    ++digits;
  }
  if (digits == 0) return false;
  out = static_cast<size_t>(value);
  s.remove_prefix(digits);
  return true;
}

// "<start>[,<count>]" after the sign; a missing count is 1.
bool read_range(std::string_view& s, char sign, size_t& start, size_t& count) {
  if (s.empty() || s[0] != sign) return false;
  s.remove_prefix(1);
  if (!read_number(s, start)) return false;
  count = 1;
  if (!s.empty() && s[0] == ',') {
    s.remove_prefix(1);
    if (!read_number(s, count)) return false;
  }
  return true;
}

// "@@ -3,7 +3,8 @@ name" gives old 3,7 and new 3,8; "@@ -5 +5 @@" gives both counts as 1. Whatever
// follows the second "@@" is ignored.
std::optional<DiffHunk> parse_hunk_header(std::string_view line) {
  DiffHunk hunk;
  if (!text::starts_with(line, "@@ ")) return std::nullopt;
  line.remove_prefix(3);
  if (!read_range(line, '-', hunk.old_start, hunk.old_count)) return std::nullopt;
  if (line.empty() || line[0] != ' ') return std::nullopt;
  line.remove_prefix(1);
  if (!read_range(line, '+', hunk.new_start, hunk.new_count)) return std::nullopt;
  if (!text::starts_with(line, " @@")) return std::nullopt;
  return hunk;
}

// Meant for one parse() per object, since the index only moves forward. The lines are views into
// the patch, which must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view patch) : lines_(patch_lines(patch)) {}

  Result<UnifiedDiff> parse() {
    while (i_ < lines_.size() && !starts_section(lines_[i_])) ++i_;
    if (auto headers = read_headers(); !headers) return headers.failure();
    UnifiedDiff diff;
    while (i_ < lines_.size()) {
      std::string_view line = lines_[i_];
      if (is_blank_line(line)) {
        ++i_;
        continue;
      }
      // Headers were consumed before this loop, so one found here means a second section. Refusing
      // it keeps the hunks of another file from being applied to the same text. The test must
      // precede is_body_line, which would take "---" for a removed line.
      if (text::starts_with(line, "--- ")) return fail("multiple '---' lines");
      if (text::starts_with(line, "+++ ")) return fail("multiple '+++' lines");
      if (!text::starts_with(line, "@@ ")) {
        // Tells a surplus hunk line, where the header's counts were too small, from unrelated
        // text. Blank lines were skipped above and cause neither error.
        if (!diff.hunks.empty() && is_body_line(line)) return fail("expected end of hunk");
        return fail("unexpected line outside a hunk");
      }
      auto hunk = read_hunk();
      if (!hunk) return hunk.failure();
      diff.hunks.push_back(std::move(*hunk));
    }
    if (diff.hunks.empty()) return fail("no hunks found");
    return diff;
  }

 private:
  static bool starts_section(std::string_view line) {
    return text::starts_with(line, "--- ") || text::starts_with(line, "+++ ") || text::starts_with(line, "@@ ");
  }
  static bool is_body_line(std::string_view line) {
    char c = line.empty() ? ' ' : line[0];
    return c == ' ' || c == '-' || c == '+' || c == '\\';
  }

  // Accepts the two headers in either order and also when one or both are missing; only a repeated
  // one fails.
  Status read_headers() {
    bool old_seen = false, new_seen = false;
    while (i_ < lines_.size()) {
      std::string_view line = lines_[i_];
      bool old_header = text::starts_with(line, "--- ");
      if (!old_header && !text::starts_with(line, "+++ ")) break;
      bool& seen = old_header ? old_seen : new_seen;
      if (seen) return fail(old_header ? "multiple '---' lines" : "multiple '+++' lines");
      seen = true;
      ++i_;
    }
    return {};
  }

  // Expects the index on an "@@ " line. The counts alone end the hunk, so removing the line "--
  // x", written "--- x", is read as body and not as a header. With -1,2 +1,3 the lines context,
  // added, context bring the remaining counts from 2,3 to 1,2, then 1,1, then 0,0.
  Result<DiffHunk> read_hunk() {
    auto header = parse_hunk_header(lines_[i_++]);
    if (!header) return fail("unable to parse hunk header");
    DiffHunk hunk = std::move(*header);
    size_t old_left = hunk.old_count, new_left = hunk.new_count;
    while (old_left > 0 || new_left > 0) {
      if (i_ >= lines_.size()) return fail("unexpected end of hunk");
      std::string_view line = lines_[i_++];
      // The marker belongs to the line before it and uses up neither count. It may stand in
      // mid-hunk, between the removed and the added form of a last line.
      if (!line.empty() && line[0] == '\\') {
        mark_no_newline(hunk);
        continue;
      }
      // An empty line is an empty context line whose leading blank was stripped.
      char kind = line.empty() || line == "\r" ? ' ' : line[0];
      // A lone "\r" is kept as the body so that it can match an empty line of a CRLF text; other
      // lines lose their kind character.
      std::string_view body = line.empty() || line == "\r" ? line : line.substr(1);
      bool takes_old = kind == ' ' || kind == '-';
      bool takes_new = kind == ' ' || kind == '+';
      if (!takes_old && !takes_new) return fail("unexpected end of hunk");
      // Without this check a line too many on one side would wrap its unsigned count around.
      if ((takes_old && old_left == 0) || (takes_new && new_left == 0)) return fail("expected end of hunk");
      if (takes_old) --old_left;
      if (takes_new) --new_left;
      hunk.lines.push_back({kind, std::string(body), false});
    }
    // After the last counted line the loop has already ended, so its marker is taken here; left in
    // place, it would make parse() fail.
    if (i_ < lines_.size() && !lines_[i_].empty() && lines_[i_][0] == '\\') {
      mark_no_newline(hunk);
      ++i_;
    }
    return hunk;
  }

  static void mark_no_newline(DiffHunk& hunk) {
    // A marker before the first line of a hunk has nothing to refer to and is ignored.
    if (!hunk.lines.empty()) hunk.lines.back().no_newline = true;
  }

  std::vector<std::string_view> lines_;
  size_t i_ = 0;
};

struct TextLine {
  std::string_view text;  // without its line feed
  // False only for a last line that the text leaves unterminated.
  bool newline = true;
};

// "a\nb" gives "a" with a line feed and "b" without; an empty text gives no lines.
std::vector<TextLine> text_lines(std::string_view text) {
  std::vector<TextLine> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(start), false});
      break;
    }
    lines.push_back({text.substr(start, end - start), true});
    start = end + 1;
  }
  return lines;
}

// The caller must make sure that the whole block fits from `at` on. Only the texts are compared,
// so a missing line feed at the end does not prevent a match.
bool matches_at(const std::vector<TextLine>& lines, size_t at, const std::vector<const DiffLine*>& old_block) {
  for (size_t j = 0; j < old_block.size(); ++j) {
    if (lines[at + j].text != old_block[j]->text) return false;
  }
  return true;
}

// Nearest first from `expected`, alternating after then before, inside [lowest, highest].
std::optional<size_t> find_block(const std::vector<TextLine>& lines, const std::vector<const DiffLine*>& old_block,
                                 size_t lowest, size_t expected) {
  // The size test comes first because the subtraction after it would wrap for a block longer than
  // the text.
  if (old_block.size() > lines.size() || lowest > lines.size() - old_block.size()) return std::nullopt;
  size_t highest = lines.size() - old_block.size();
  // Clamping keeps expected - lowest from wrapping below, and lets a hunk with a far too large
  // line number still be searched for.
  expected = std::clamp(expected, lowest, highest);
  // With lowest 2, highest 6 and expected 3 the order is 3, 4, 2, 5, 6. The search ends once both
  // sides are out of range.
  for (size_t distance = 0;; ++distance) {
    bool after_in = expected + distance <= highest;
    bool before_in = distance <= expected - lowest;
    if (!after_in && !before_in) return std::nullopt;
    if (after_in && matches_at(lines, expected + distance, old_block)) return expected + distance;
    if (distance > 0 && before_in && matches_at(lines, expected - distance, old_block)) return expected - distance;
  }
}

void append_line(std::string& out, std::string_view text, bool newline) {
  out.append(text);
  if (newline) out += '\n';
}

}  // namespace

Result<UnifiedDiff> parse_unified_diff(std::string_view patch) { return Parser(patch).parse(); }

PatchOutcome apply_unified_diff(std::string_view text, const UnifiedDiff& diff) {
  std::vector<TextLine> lines = text_lines(text);
  struct Piece {
    std::string_view text;
    bool newline;
  };
  std::vector<Piece> out;
  out.reserve(lines.size());
  size_t next = 0;         // first line of the original not yet copied
  long long drift = 0;     // where the previous hunk matched, relative to its header
  for (size_t k = 0; k < diff.hunks.size(); ++k) {
    const DiffHunk& hunk = diff.hunks[k];
    // Context and removed lines are what must be present in the text. They alone decide the match;
    // the counts and the new start from the header are not used here.
    std::vector<const DiffLine*> old_block;
    for (const auto& line : hunk.lines) {
      if (line.kind != '+') old_block.push_back(&line);
    }
    // A header's start is 1-based; with no old lines it names the line after which to insert.
    long long stated = old_block.empty() ? static_cast<long long>(hunk.old_start)
                                         : static_cast<long long>(hunk.old_start) - (hunk.old_start > 0 ? 1 : 0);
    // Positions refer to the original text, so lines added by earlier hunks do not shift them. If
    // a hunk stated at index 9 matched at 11, the drift is 2 and one stated at 29 is first tried
    // at 31.
    size_t expected = static_cast<size_t>(std::max<long long>(0, stated + drift));
    std::optional<size_t> at;
    if (old_block.empty()) {
      // A pure insertion has nothing to compare and cannot fail; it is only kept between the end
      // of the previous hunk and the end of the text.
      at = std::clamp(expected, next, lines.size());
    } else {
      at = find_block(lines, old_block, next, expected);
    }
    // The work of earlier hunks is dropped, and the caller gets the 1-based number of this one.
    if (!at) return {false, {}, k + 1};
    drift = static_cast<long long>(*at) - stated;
    for (size_t i = next; i < *at; ++i) out.push_back({lines[i].text, lines[i].newline});
    size_t original = *at;
    for (const auto& line : hunk.lines) {
      if (line.kind == '-') {
        ++original;
      } else if (line.kind == ' ') {
        // Context is copied from the original, not from the hunk, so a last line keeps its own
        // missing line feed.
        out.push_back({lines[original].text, lines[original].newline});
        ++original;
      } else {
        out.push_back({line.text, !line.no_newline});
      }
    }
    // The next hunk may match only from here on, which keeps hunks in order and without overlap.
    next = original;
  }
  for (size_t i = next; i < lines.size(); ++i) out.push_back({lines[i].text, lines[i].newline});

  PatchOutcome outcome{true, {}, 0};
  outcome.text.reserve(text.size() + 64);
  // If "b" is added after an unterminated "a", the result is "a\nb\n", or "a\nb" when the added
  // line carries the marker.
  for (size_t i = 0; i < out.size(); ++i) {
    // A line without its line feed can only stay so at the very end; elsewhere it would
    // run into the next one.
    append_line(outcome.text, out[i].text, out[i].newline || i + 1 < out.size());
  }
  return outcome;
}

}  // namespace velto
