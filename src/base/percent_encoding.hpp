#pragma once
// Percent-encoding of URL parts (RFC 3986): the unreserved characters stay, every other byte
// becomes %XX in upper-case hex.
#include <string>
#include <string_view>

namespace velto {

// `also_plain` names characters that stay as they are besides the unreserved ones (say, "/").
std::string percent_encode(std::string_view text, std::string_view also_plain = {});

// %XX back to its byte; a '%' without two hex digits stays as it is. With `plus_is_space`
// (form bodies and queries) '+' reads as a space.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace velto
