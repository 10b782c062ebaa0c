// Cutting a file's text into the pieces that get embedded. Lengths count Unicode scalar
// values, not bytes; "trim" removes Unicode White_Space at both ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Windows of at most 1100 characters over the trimmed text, each ending after the last
// line feed of its final 200 characters when it does not reach the end; consecutive
// windows overlap by 150 characters. A trimmed text of at most 1100 characters is one piece.
std::vector<std::string> chunk_text(std::string_view text);

// Code: pieces start at declaration lines (indented by at most four bytes of white space)
// once the buffer holds 550 characters; a buffer of 2200 characters or more goes through
// chunk_text. A trimmed text of at most 1100 characters is one piece.
std::vector<std::string> chunk_code(std::string_view text);

}  // namespace velto
