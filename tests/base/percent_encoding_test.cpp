/*
 * Checks the percent encoder and decoder on fixed strings, including raw bytes, characters the
 * caller exempts, malformed escapes and a round trip through both.
 */
#include "base/percent_encoding.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(PercentEncoding, EncodesAllButTheUnreservedAndWhatIsAlsoPlain) {
  EXPECT_EQ(percent_encode("a-Z_0.~"), "a-Z_0.~");
  EXPECT_EQ(percent_encode("a b&c=d/e"), "a%20b%26c%3Dd%2Fe");
  EXPECT_EQ(percent_encode("/tmp/caf\xC3\xA9 x", "/"), "/tmp/caf%C3%A9%20x");
  // The explicit length of 2 keeps the NUL byte in the string; a plain literal would stop at it.
  EXPECT_EQ(percent_encode(std::string("\0\xff", 2)), "%00%FF");
}

TEST(PercentEncoding, DecodesPairsAndLeavesStrayPercents) {
  EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(percent_decode("/100%"), "/100%");
  EXPECT_EQ(percent_decode("/%zz%4"), "/%zz%4");
  EXPECT_EQ(percent_decode("a+b%2B"), "a+b+");
  EXPECT_EQ(percent_decode("a+b%2B", true), "a b+");
  EXPECT_EQ(percent_decode(percent_encode("caf\xC3\xA9 & /x", "/")), "caf\xC3\xA9 & /x");
}

}  // namespace
}  // namespace velto
