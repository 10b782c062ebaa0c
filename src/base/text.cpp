/*
 * Walks UTF-8 with ICU's macros, which move a byte offset over one code point at a time and report
 * a malformed sequence as a negative value. Callers differ in what they do with that: validation
 * fails, lossy decoding substitutes, trimming stops, and counting takes the sequence as one
 * character. The remaining helpers work on plain bytes, except `to_lower`, which goes through
 * UTF-16.
 */
#include "base/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velto::text {
namespace {

// Decodes one code point at i; returns a negative value for an invalid sequence.
UChar32 next_code_point(std::string_view s, int32_t& i) {
  UChar32 c;
  // Moves `i` forward even on an invalid sequence, so the loops that call this end. `i` must be
  // below the size on entry.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  int32_t i = 0;
  while (i < static_cast<int32_t>(bytes.size())) {
    if (next_code_point(bytes, i) < 0) return false;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  // Valid text is copied in runs, not character by character: a terminal flood is mostly ASCII.
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto size = static_cast<int32_t>(bytes.size());
  int32_t run = 0;  // start of the valid bytes not yet copied
  int32_t i = 0;
  while (i < size) {
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, size, c);
    // For the bytes 'a', 0xFF, 'b': at 0xFF `start` is 1, so "a" is copied, U+FFFD is added and
    // `run` becomes 2; the append after the loop copies "b".
    if (c < 0) {
      out.append(bytes.data() + run, static_cast<size_t>(start - run));
      out += "\xEF\xBF\xBD";
      run = i;
    }
  }
  out.append(bytes.data() + run, static_cast<size_t>(size - run));
  return out;
}

std::string trim(std::string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end) {
    int32_t i = static_cast<int32_t>(begin);
    UChar32 c = next_code_point(s, i);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = static_cast<size_t>(i);
  }
  while (end > begin) {
    int32_t i = static_cast<int32_t>(end);
    UChar32 c;
    // Steps back over one code point, never before `begin`. Text that is all white space skips
    // this loop, as `begin` has already reached `end`.
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(begin), i, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = static_cast<size_t>(i);
  }
  return std::string(s.substr(begin, end - begin));
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string to_lower(std::string_view s) {
  // Root-locale full mapping: final sigma and the dotted capital I come out right.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte characters fall outside this range, so UTF-8 text stays intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  int32_t i = 0;
  while (i < static_cast<int32_t>(s.size())) {
    next_code_point(s, i);
    ++n;
  }
  return n;
}

std::string first_chars(std::string_view s, size_t n) {
  int32_t i = 0;
  // `i` ends on a character boundary: for "é!" and `n` = 1 it is 2, so both bytes of "é" are kept.
  for (size_t taken = 0; taken < n && i < static_cast<int32_t>(s.size()); ++taken) next_code_point(s, i);
  return std::string(s.substr(0, static_cast<size_t>(i)));
}

std::string to_forward_slashes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// The views point into `text`, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b": after
// the last line feed `start` equals the size and the loop ends.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// `substr` clamps to the length of `s`, so a shorter `s` simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace velto::text
