#include "secondvelto/chunking.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace velto {
namespace {

using Pieces = std::vector<std::string>;

// A text of `n` characters without line feeds, cycling through the alphabet's characters.
std::string positions(size_t n, const std::vector<std::string>& alphabet = {"a", "b", "c", "d", "e", "f", "g"}) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += alphabet[i % alphabet.size()];
  return out;
}

std::string chars(const std::string& text, size_t from, size_t to) {
  return text::first_chars(text.substr(text::first_chars(text, from).size()), to - from);
}

TEST(ChunkText, BlankTextGivesNothing) {
  for (const char* blank : {"", " \n\t ", "\u3000\u00a0"}) {
    EXPECT_TRUE(chunk_text(blank).empty()) << blank;
    EXPECT_TRUE(chunk_code(blank).empty()) << blank;
  }
}

TEST(ChunkText, WindowsOverlapBy150CharactersCountedAsCharactersNotBytes) {
  struct Case {
    size_t length;
    std::vector<std::pair<size_t, size_t>> windows;
  } cases[] = {
      {1100, {{0, 1100}}},
      {1101, {{0, 1100}, {950, 1101}}},
      {2000, {{0, 1100}, {950, 2000}}},
      {3000, {{0, 1100}, {950, 2050}, {1900, 3000}}},
  };
  for (const auto& c : cases) {
    // Two-byte characters: a byte count would cut at other places.
    const std::vector<std::string> ascii = {"a", "b", "c", "d", "e", "f", "g"};
    const std::vector<std::string> two_bytes = {"\u00e9", "\u00e8", "\u00ea", "\u00eb", "\u00e0", "\u00f4"};
    for (const auto& alphabet : {ascii, two_bytes}) {
      std::string text = positions(c.length, alphabet);
      Pieces expected;
      for (auto [from, to] : c.windows) expected.push_back(chars(text, from, to));
      EXPECT_EQ(chunk_text("  " + text + "\n"), expected) << c.length;
    }
  }
}

TEST(ChunkText, AWindowEndsAfterTheLastLineFeedOfItsFinal200Characters) {
  // The line feed is character 1000, inside the last 200 of the first window.
  std::string text = positions(1000) + "\n" + positions(300);
  Pieces pieces = chunk_text(text);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], positions(1000));
  EXPECT_EQ(pieces[1], chars(text, 851, 1301));  // starts 150 characters before the cut

  // A line feed earlier than the last 200 characters is not a cut.
  std::string far = positions(800) + "\n" + positions(1000);
  EXPECT_EQ(chunk_text(far)[0], chars(far, 0, 1100));
}

TEST(ChunkCode, ShortCodeIsOnePieceAndLongCodeSplitsAtDeclarations) {
  std::string short_code = "fn main() {}\n" + positions(1087);
  ASSERT_EQ(text::char_count(text::trim(short_code)), 1100u);
  EXPECT_EQ(chunk_code(short_code), Pieces{text::trim(short_code)});

  // 600 characters of body, then a declaration: the buffer holds 550 or more, so it splits.
  std::string body(599, 'x');
  std::string code = "fn one() {\n" + body + "\n}\nfn two() {\n" + body + "\n}\n";
  Pieces pieces = chunk_code(code);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "fn one() {\n" + body + "\n}");
  EXPECT_EQ(pieces[1], "fn two() {\n" + body + "\n}");
}

TEST(ChunkCode, DeclarationsNeedABufferOf550AndAtMostFourBytesOfIndent) {
  std::string filler = std::string(400, 'y') + "\n";
  struct Case {
    std::string declaration;
    bool splits;
  } cases[] = {
      {"def f():", true},       {"    def f():", true},       {"\tclass A:", true},
      {"     def f():", false},  // five spaces
      {"\u3000 def f():", true},    // U+3000 is three bytes, plus one blank: four
      {"\u3000  def f():", false},  // five
      {"Def f():", false},      {"define f()", false},        {"pub(crate) fn x()", true},
  };
  for (const auto& c : cases) {
    // 802 characters of filler, the declaration, then enough text to pass 1100.
    std::string code = filler + filler + c.declaration + "\n" + std::string(500, 'z') + "\n";
    Pieces pieces = chunk_code(code);
    EXPECT_EQ(pieces.size(), c.splits ? 2u : 1u) << c.declaration;
  }
  // With fewer than 550 characters in the buffer a declaration does not split.
  std::string small = std::string(300, 'y') + "\nfn f() {}\n" + std::string(900, 'z');
  EXPECT_EQ(chunk_code(small).size(), 1u);
}

TEST(ChunkCode, ALongLineGoesThroughTheTextChunkerAtOnce) {
  std::string line(2300, 'q');
  std::string code = line + "\nfn tail() {}\n";
  Pieces pieces = chunk_code(code);
  Pieces expected = chunk_text(line + "\n");
  expected.push_back("fn tail() {}");
  EXPECT_EQ(pieces, expected);
}

TEST(ChunkCode, CarriageReturnsBeforeLineFeedsAreDropped) {
  std::string body(600, 'x');
  std::string code = "fn a() {\r\n" + body + "\r\n}\r\nfn b() {\r\n" + body + "\r\n}";
  Pieces pieces = chunk_code(code);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "fn a() {\n" + body + "\n}");
  EXPECT_EQ(pieces[1], "fn b() {\n" + body + "\n}");
}

}  // namespace
}  // namespace velto
