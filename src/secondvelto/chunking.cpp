/*
 * Cuts text into trimmed, non-empty pieces for embedding. chunk_text slides an overlapping window
 * over characters, using a table of byte offsets so that no cut falls inside a character.
 * chunk_code gathers whole lines in a buffer, empties it where a declaration begins, and hands a
 * buffer that grew too long to chunk_text. Both return a short text whole before doing any of
 * this.
 */
#include "secondvelto/chunking.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "base/text.hpp"

namespace velto {
namespace {

// The line search and the overlap together must stay below the window, or chunk_text would stop
// advancing: the earliest cut lies 901 characters after the start, so the next window begins at
// least 751 further on.
constexpr size_t kWindowChars = 1100;
constexpr size_t kLineSearchChars = 200;
constexpr size_t kOverlapChars = 150;
constexpr size_t kSplitAtDeclarationChars = 550;
constexpr size_t kFlushBufferChars = 2200;
constexpr size_t kMaxDeclarationIndentBytes = 4;

constexpr std::string_view kDeclarationPrefixes[] = {
    "fn ",        "pub fn ",     "async fn ", "pub async fn ", "pub(crate) fn ", "struct ",     "pub struct ",
    "enum ",      "pub enum ",   "impl ",     "trait ",        "class ",         "def ",        "function ",
    "export ",    "interface ",  "type ",     "const ",        "public ",        "private ",    "func ",
    "module ",    "package ",
};

// Byte offset of every character of `s`, plus s.size() at the end.
std::vector<size_t> char_offsets(std::string_view s) {
  std::vector<size_t> offsets;
  offsets.reserve(s.size() + 1);
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  while (i < length) {
    // The offset is stored before U8_NEXT moves i to the next character; malformed bytes also
    // advance it, so the loop ends on invalid UTF-8 too.
    offsets.push_back(static_cast<size_t>(i));
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
  }
  offsets.push_back(s.size());
  return offsets;
}

// Bytes of the leading White_Space characters of a line.
size_t leading_space_bytes(std::string_view line) {
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  const auto length = static_cast<int32_t>(line.size());
  while (i < length) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // Malformed bytes count as text, not as space, and the result is where that character begins.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return static_cast<size_t>(at);
  }
  return line.size();
}

// The limit counts bytes: four spaces or one tab pass, five spaces do not. Most prefixes end in a
// space so that "class " does not match "classes".
bool is_declaration_line(std::string_view line) {
  size_t indent = leading_space_bytes(line);
  if (indent > kMaxDeclarationIndentBytes) return false;
  std::string_view rest = line.substr(indent);
  return std::any_of(std::begin(kDeclarationPrefixes), std::end(kDeclarationPrefixes),
                     [&](std::string_view prefix) { return rest.starts_with(prefix); });
}

// Lines cut at line feeds; a carriage return right before a line feed is dropped, and the
// last line need not end with a line feed.
std::vector<std::string_view> code_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // A text ending in a line feed yields no extra empty line, while blank lines inside it are kept.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

void append_nonempty_trimmed(std::vector<std::string>& out, std::string_view piece) {
  std::string trimmed = text::trim(piece);
  if (!trimmed.empty()) out.push_back(std::move(trimmed));
}

}  // namespace

// Without line feeds, 3000 characters give the windows 0-1100, 950-2050 and 1900-3000.
std::vector<std::string> chunk_text(std::string_view input) {
  std::string trimmed = text::trim(input);
  if (trimmed.empty()) return {};
  const std::vector<size_t> at = char_offsets(trimmed);
  const size_t n = at.size() - 1;
  if (n <= kWindowChars) return {trimmed};

  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = std::min(start + kWindowChars, n);
    if (start + kWindowChars < n) {
      // A line feed is one byte and never part of another character, so a byte search works.
      std::string_view tail(trimmed.data() + at[end - kLineSearchChars], at[end] - at[end - kLineSearchChars]);
      size_t feed = tail.rfind('\n');
      if (feed != std::string_view::npos) {
        size_t feed_byte = at[end - kLineSearchChars] + feed;
        // The offsets ascend, so a binary search turns the byte position back into a character
        // index; the added one keeps the line feed in this window.
        size_t feed_char = static_cast<size_t>(std::lower_bound(at.begin(), at.end(), feed_byte) - at.begin());
        end = feed_char + 1;
      }
    }
    append_nonempty_trimmed(pieces, std::string_view(trimmed).substr(at[start], at[end] - at[start]));
    if (end >= n) break;
    start = end < kOverlapChars ? 0 : end - kOverlapChars;
  }
  return pieces;
}

std::vector<std::string> chunk_code(std::string_view input) {
  std::string trimmed = text::trim(input);
  if (trimmed.empty()) return {};
  if (text::char_count(trimmed) <= kWindowChars) return {trimmed};

  std::vector<std::string> pieces;
  std::string buffer;
  size_t buffer_chars = 0;
  // Lines come from the untrimmed input, so the first line still has its indentation for the
  // declaration test.
  for (std::string_view line : code_lines(input)) {
    // The flush comes before the append, so the declaration opens the next piece. Below 550
    // characters the buffer carries on, which lets short declarations share a piece.
    if (is_declaration_line(line) && buffer_chars >= kSplitAtDeclarationChars) {
      append_nonempty_trimmed(pieces, buffer);
      buffer.clear();
      buffer_chars = 0;
    }
    buffer.append(line);
    buffer.push_back('\n');
    buffer_chars += text::char_count(line) + 1;
    if (buffer_chars >= kFlushBufferChars) {
      // The windows overlap only within this buffer; nothing of it is carried into the next one.
      for (auto& piece : chunk_text(buffer)) pieces.push_back(std::move(piece));
      buffer.clear();
      buffer_chars = 0;
    }
  }
  // The remainder stays one piece even above the window length, up to 2199 characters.
  append_nonempty_trimmed(pieces, buffer);
  if (pieces.empty()) return chunk_text(input);
  return pieces;
}

}  // namespace velto
