/*
 * Checks the hash against fixed digests for empty, short and million-byte input, and checks that
 * feeding in pieces gives the same digest as one call.
 */
#include "base/sha256.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(Sha256, KnownDigestsAndPieceByPieceFeeding) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string million(1000000, 'a');
  EXPECT_EQ(sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  Sha256 pieces;
  // 4099 is 64 * 64 + 3, so piece ends fall at shifting places within the 64-byte blocks; the last
  // substr is cut to what remains.
  for (size_t at = 0; at < million.size(); at += 4099) pieces.update(std::string_view(million).substr(at, 4099));
  EXPECT_EQ(pieces.hex_digest(), sha256_hex(million));
}

}  // namespace
}  // namespace velto
