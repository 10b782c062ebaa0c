// UTF-8 and Unicode text helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto::text {

bool is_valid_utf8(std::string_view bytes);

// Each invalid sequence becomes U+FFFD, as a lossy decoder does.
std::string to_utf8_lossy(std::string_view bytes);

// Removes Unicode White_Space at both ends. Invalid UTF-8 is left as it is.
std::string trim(std::string_view s);
bool is_blank(std::string_view s);

// Full Unicode lower-casing (context-free, as the standard library of most languages does).
std::string to_lower(std::string_view s);

// Lower-cases ASCII A to Z only.
std::string ascii_lower(std::string_view s);

// Number of Unicode scalar values.
size_t char_count(std::string_view s);

// The first `n` Unicode scalar values of valid UTF-8 text (all of it when shorter).
std::string first_chars(std::string_view s, size_t n);
// A copy with every backslash byte turned into a slash; nothing else changes.
std::string to_forward_slashes(std::string_view s);

// The lines of a text: cut at line feeds, one carriage return before each dropped, no
// empty line after a final line feed (empty lines inside are kept).
std::vector<std::string_view> split_lines(std::string_view text);

bool contains(std::string_view haystack, std::string_view needle);
bool starts_with(std::string_view s, std::string_view prefix);

}  // namespace velto::text
