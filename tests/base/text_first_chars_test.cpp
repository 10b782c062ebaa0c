/*
 * Checks that cutting text by count treats a multi-byte character as one and copes with a count of
 * zero or beyond the end.
 */
#include <gtest/gtest.h>

#include "base/text.hpp"

namespace velto::text {
namespace {

TEST(FirstChars, CountsScalarValuesNotBytes) {
  EXPECT_EQ(first_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(first_chars("\xf0\x9f\x98\x80x", 1), "\xf0\x9f\x98\x80");
  EXPECT_EQ(first_chars("abc", 10), "abc");
  EXPECT_EQ(first_chars("abc", 0), "");
}

}  // namespace
}  // namespace velto::text
