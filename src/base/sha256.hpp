// SHA-256 fed piece by piece (OpenSSL EVP), so gigabyte files are hashed as they stream.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velto {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The 64 lower-case hexadecimal digits; the hash cannot be fed afterwards.
  std::string hex_digest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace velto
