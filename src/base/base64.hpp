// Standard Base64 (RFC 4648 alphabet, with padding).
#pragma once

#include <string>
#include <string_view>

namespace velto {

std::string base64_encode(std::string_view bytes);

}  // namespace velto
