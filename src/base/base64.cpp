/*
 * Sizes the output first, 4 characters per started group of 3 bytes (4 bytes give 8), then lets
 * OpenSSL fill it.
 */
#include "base/base64.hpp"

#include <openssl/evp.h>

namespace velto {

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

}  // namespace velto
