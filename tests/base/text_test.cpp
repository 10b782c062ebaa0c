/*
 * Checks the UTF-8 text helpers on small fixed inputs: trimming, lower-casing, repair of bad
 * bytes, counting and line splitting. The final test takes the verdict of is_valid_utf8 on the
 * whole text as its yardstick for the incremental check, which must agree however the bytes are
 * divided.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include "base/utf8_stream.hpp"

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
  // The ASCII variant leaves the accented capital as it is and lowers just B and C.
  EXPECT_EQ(ascii_lower("ÀBC"), "Àbc");
}

TEST(Text, LossyDecodingReplacesEachBadSequence) {
  EXPECT_TRUE(is_valid_utf8("héllo"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  // The literal is split because a hex escape takes in as many hex digits as follow, and b is one
  // of them.
  EXPECT_EQ(to_utf8_lossy("a\xFF" "b\xC3"), "a\uFFFDb\uFFFD");
  EXPECT_EQ(to_utf8_lossy("ok ✓"), "ok ✓");
  // The characters take one, three and four bytes, yet count as three.
  EXPECT_EQ(char_count("a✓\U0001F600"), 3u);
}

TEST(Text, SplitLinesDropsLineEndsButKeepsEmptyLines) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines("a\r\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\nb"), (Lines{"a", "", "b"}));
  // One carriage return belongs to the line end; the one before it is content.
  EXPECT_EQ(split_lines("a\r\r\n"), (Lines{"a\r"}));
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("\n"), (Lines{""}));
}

TEST(Text, StreamCheckJudgesPiecesAsTheWholeWhereverTheyAreCut) {
  const std::string cases[] = {
      "plain ascii",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7 done",  // two-, three- and four-byte characters
      "bad \xFF byte",
      "cut off \xE2\x82",                 // ends inside a character
      "overlong \xC0\x80",
      "surrogate \xED\xA0\x80",
      "\xF0\x9F\x94",                      // nothing but an unfinished character
      "lone continuation \x80 byte",
  };
  for (const auto& whole : cases) {
    const bool valid = is_valid_utf8(whole);
    // Runs from 0 to the full size inclusive, so an empty first or last piece is tried as well.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      Utf8StreamCheck check;
      check.feed(std::string_view(whole).substr(0, cut));
      check.feed(std::string_view(whole).substr(cut));
      EXPECT_EQ(check.finish(), valid) << whole << " cut at " << cut;
    }
    Utf8StreamCheck bytewise;
    for (char byte : whole) bytewise.feed(std::string_view(&byte, 1));
    EXPECT_EQ(bytewise.finish(), valid) << whole << " byte by byte";
  }
}

}  // namespace
}  // namespace velto::text
