/*
 * Checks how retrieved notes become a text block for a prompt, and where the size limit comes
 * from. Each note gives a header with its label, path and score, followed by its text cut to a
 * share of the budget. Notes that no longer fit are replaced by one line that counts them.
 */
#include "secondvelto/recall.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::ScopedEnv;

// Each note repeats its own letter ('a', 'b' and so on), so a cut text shows which note it came
// from and how long it is.
std::vector<RetrievedNote> long_notes(size_t count, size_t length) {
  std::vector<RetrievedNote> notes;
  for (size_t i = 0; i < count; ++i) notes.push_back({"/root/n" + std::to_string(i) + ".md", 0.5f, std::string(length, 'a' + i)});
  return notes;
}

// A share is the budget left divided by the notes left, but at least 80 characters. For 100 over
// three, 33 is raised to 80, and the remaining 20 cannot hold another 80. With 1600 over five, 320
// leaves 1280 for four, which is 320 again.
TEST(FormatRecall, SharesTheBudgetAmongTheNotesLeft) {
  EXPECT_EQ(format_recall({}, "/root", "SecondVelto", 1600), "");
  EXPECT_EQ(format_recall({}, "/root", "SecondVelto", 0), "");

  // 1600 over five notes of 1000: 320 each, no omission line.
  std::string five = format_recall(long_notes(5, 1000), "/root", "SecondVelto", 1600);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NE(five.find("[SecondVelto: n" + std::to_string(i) + ".md]  (relevance 0.50)\n" +
                        std::string(320, 'a' + i) + "\n\n"),
              std::string::npos)
        << i;
  }
  EXPECT_EQ(five.find("omitted"), std::string::npos);

  // 100 over three: the first gets 80, then 20 are left and the rest is omitted.
  EXPECT_EQ(format_recall(long_notes(3, 500), "/root", "L", 100),
            "[L: n0.md]  (relevance 0.50)\n" + std::string(80, 'a') + "\n\n[2 more notes omitted: over recall budget]\n");
  // 50: the very first note is omitted already.
  EXPECT_EQ(format_recall(long_notes(3, 500), "/root", "L", 50), "[3 more notes omitted: over recall budget]\n");
  // 0: unlimited.
  EXPECT_EQ(format_recall(long_notes(1, 5000), "/root", "L", 0),
            "[L: n0.md]  (relevance 0.50)\n" + std::string(5000, 'a') + "\n\n");
}

TEST(FormatRecall, CountsCharactersNotBytes) {
  std::string accents;
  // This letter takes two bytes in UTF-8. Counting bytes would keep 40 letters of the first note
  // instead of 80 and could split a letter elsewhere.
  for (int i = 0; i < 100; ++i) accents += "\u00e9";
  std::vector<RetrievedNote> notes = {{"/r/x", 1, accents}, {"/r/y", 1, "short"}};
  // 160 / 2 = 80 characters (160 bytes) of the first note, then 80 left for the second.
  std::string block = format_recall(notes, "/r", "L", 160);
  EXPECT_EQ(block, "[L: x]  (relevance 1.00)\n" + accents.substr(0, 160) + "\n\n[L: y]  (relevance 1.00)\nshort\n\n");
}

TEST(FormatRecall, ShowsPathsUnderTheRootRelativeAndScoresWithTwoDecimals) {
  // Backslashes become slashes only for a path under the root; one outside it is shown untouched,
  // as is any path when the root is empty. 0.125 is an exact tie and rounds to the even digit,
  // 0.12.
  struct Case {
    std::string path;
    std::string root;
    float score;
    std::string header;
  } cases[] = {
      {"/root/sub/a.md", "/root", 0.856f, "[L: sub/a.md]  (relevance 0.86)\n"},
      {"C:\\notes\\sub\\a.md", "C:\\notes", -0.25f, "[L: sub/a.md]  (relevance -0.25)\n"},
      {"D:\\other\\a.md", "C:\\notes", 1, "[L: D:\\other\\a.md]  (relevance 1.00)\n"},
      {"/root//a.md", "/root/", 0, "[L: a.md]  (relevance 0.00)\n"},
      {"trelloc://trelloc/id-7", "", 0.125f, "[L: trelloc://trelloc/id-7]  (relevance 0.12)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_recall({{c.path, c.score, ""}}, c.root, "L", 0), c.header + "\n\n") << c.path;
  }
}

TEST(RecallBudget, ReadsTheTrimmedNumberFromTheEnvironment) {
  // Text that is not wholly a non-negative integer falls back to 1600, so "1,000" is not read as
  // 1. "0" is a valid number and means no limit.
  struct Case {
    std::optional<std::string> value;
    size_t budget;
  } cases[] = {{std::nullopt, 1600}, {" 2400 ", 2400}, {"0", 0},   {"letters", 1600},
               {"", 1600},           {"-5", 1600},     {"1.5", 1600}, {"1,000", 1600}};
  for (const auto& c : cases) {
    ScopedEnv budget("ZADORUZA_RECALL_BUDGET_CHARS", c.value);
    EXPECT_EQ(recall_budget_chars(), c.budget) << c.value.value_or("(unset)");
  }
  // The SecondVelto wrapper takes its budget from this variable, so 100 characters are cut to 90.
  ScopedEnv budget("ZADORUZA_RECALL_BUDGET_CHARS", "90");
  EXPECT_EQ(format_secondvelto_recall(long_notes(1, 100), "/root"),
            "[SecondVelto: n0.md]  (relevance 0.50)\n" + std::string(90, 'a') + "\n\n");
}

}  // namespace
}  // namespace velto
