#include "base/text.hpp"

#include <gtest/gtest.h>

namespace velto::text {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : {Case{"  a b  ", "a b"}, Case{"\t\r\n x\n", "x"}, Case{"\u00A0\u2003x\u3000", "x"},
                        Case{"\u200Bx", "\u200Bx"},  // zero-width space is not White_Space
                        Case{"   ", ""}, Case{"", ""}}) {
    EXPECT_EQ(trim(c.in), c.out) << c.in;
  }
}

TEST(Text, LowerCasingIsFullUnicode) {
  EXPECT_EQ(to_lower("OpenAI"), "openai");
  EXPECT_EQ(to_lower("ÉCOLE"), "école");
  EXPECT_EQ(to_lower("ΣΑΣ"), "σας");  // final sigma
  EXPECT_EQ(to_lower("İ"), "i\u0307");
  EXPECT_EQ(ascii_lower("ÀBC"), "Àbc");
}

TEST(Text, LossyDecodingReplacesEachBadSequence) {
  EXPECT_TRUE(is_valid_utf8("héllo"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_EQ(to_utf8_lossy("a\xFF" "b\xC3"), "a\uFFFDb\uFFFD");
  EXPECT_EQ(to_utf8_lossy("ok ✓"), "ok ✓");
  EXPECT_EQ(char_count("a✓\U0001F600"), 3u);
}

TEST(Text, SplitLinesDropsLineEndsButKeepsEmptyLines) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines("a\r\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\r\r\n"), (Lines{"a\r"}));
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("\n"), (Lines{""}));
}

}  // namespace
}  // namespace velto::text
