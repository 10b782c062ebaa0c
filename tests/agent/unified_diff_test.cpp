/*
 * Feeds small patches through parsing and applying, and compares the patched text or the reason
 * for refusal. Parsing comes first and gives either a diff or an error text; only a parsed diff
 * can be applied, and applying reports which hunk failed. The helper folds these outcomes into one
 * string, so a table row needs a single expected value.
 */
#include "agent/unified_diff.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

std::string apply(const std::string& text, const std::string& patch) {
  auto diff = parse_unified_diff(patch);
  if (!diff) return "parse: " + diff.error();
  PatchOutcome outcome = apply_unified_diff(text, *diff);
  // Hunks are counted from 1: the row where the second of two hunks fails expects "hunk #2".
  if (!outcome.applied) return "hunk #" + std::to_string(outcome.failed_hunk);
  return outcome.text;
}

struct ParseCase {
  const char* patch;
  const char* error;
};

TEST(UnifiedDiff, RefusesWhatIsNotAUnifiedDiffWithAReason) {
  // The counts in a header decide where a hunk ends. With -1,1 +1,1 the hunk is full after -x and
  // +y, so +z is one line too many; with -1,2 +1,2 the same two lines leave one old and one new
  // line owing.
  const ParseCase cases[] = {
      {"just some text\n", "no hunks found"},
      {"--- a\n+++ b\n", "no hunks found"},
      {"--- a\n--- b\n@@ -1 +1 @@\n-x\n+y\n", "multiple '---' lines"},
      {"--- a\n+++ b\n+++ c\n@@ -1 +1 @@\n-x\n+y\n", "multiple '+++' lines"},
      {"@@ -1 +1 @@\n-x\n+y\n--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n", "multiple '---' lines"},
      {"@@ -a,1 +1 @@\n-x\n+y\n", "unable to parse hunk header"},
      {"@@ -1,1 +1,1\n-x\n+y\n", "unable to parse hunk header"},
      {"@@ -1,1 +1,1 @@\n-x\n+y\n+z\n", "expected end of hunk"},
      {"@@ -1,2 +1,2 @@\n-x\n+y\n", "unexpected end of hunk"},
      {"@@ -1,2 +1,2 @@\n-x\n@@ -3 +3 @@\n", "unexpected end of hunk"},
      {"@@ -1 +1 @@\n-x\n+y\nnot a diff line\n", "unexpected line outside a hunk"},
  };
  for (const auto& c : cases) {
    auto diff = parse_unified_diff(c.patch);
    // Leaves the test before error() is asked of a result that holds a diff.
    ASSERT_FALSE(diff) << c.patch;
    EXPECT_EQ(diff.error(), c.error) << c.patch;
  }
}

struct ApplyCase {
  const char* name;
  std::string text;
  std::string patch;
  std::string result;  // the patched text, or "hunk #n"
};

TEST(UnifiedDiff, AppliesHunksWhereTheirContextMatches) {
  const ApplyCase cases[] = {
      {"several hunks, headers and preamble", "a\nb\nc\nd\ne\nf\ng\n",
       "diff --git a/x b/x\nindex 1..2\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-a\n+A\n b\n@@ -6,2 +6,3 @@\n f\n+F\n g\n",
       "A\nb\nc\nd\ne\nf\nF\ng\n"},
      {"hunk moved down", "0\n0\n0\nx\ny\n", "@@ -1,2 +1,2 @@\n x\n-y\n+Y\n", "0\n0\n0\nx\nY\n"},
      {"hunk moved up", "x\ny\n0\n0\n0\n", "@@ -4,2 +4,2 @@\n x\n-y\n+Y\n", "x\nY\n0\n0\n0\n"},
      {"nearest match wins", "k\nv\n1\n2\nk\nv\n", "@@ -4,2 +4,2 @@\n k\n-v\n+V\n", "k\nv\n1\n2\nk\nV\n"},
      {"later hunks never go back", "k\nv\n", "@@ -1,2 +1,2 @@\n k\n-v\n+V\n@@ -1,1 +1,1 @@\n-k\n+K\n", "hunk #2"},
      {"context mismatch", "a\nb\n", "@@ -1,2 +1,2 @@\n a\n-c\n+C\n", "hunk #1"},
      {"blank context line without its space", "a\n\nb\n", "@@ -1,3 +1,3 @@\n a\n\n-b\n+B\n", "a\n\nB\n"},
      {"insertion at the top of an empty file", "", "@@ -0,0 +1,2 @@\n+x\n+y\n", "x\ny\n"},
      {"pure insertion after a line", "a\nb\n", "@@ -1,0 +2 @@\n+ins\n", "a\nins\nb\n"},
      {"no newline at the end, kept", "a\nb", "@@ -1,2 +1,2 @@\n-a\n+A\n b\n\\ No newline at end of file\n", "A\nb"},
      {"no newline at the end, added", "a\nb", "@@ -2 +2 @@\n-b\n\\ No newline at end of file\n+b\n", "a\nb\n"},
      {"no newline at the end, removed", "a\nb\n", "@@ -2 +2 @@\n-b\n+b\n\\ No newline at end of file\n", "a\nb"},
      {"lines after a last line without newline stay separate", "a", "@@ -1 +1,2 @@\n a\n+b\n", "a\nb\n"},
      {"carriage returns must match", "a\r\nb\r\n", "@@ -1,2 +1,2 @@\n a\n-b\n+B\n", "hunk #1"},
      {"crlf patch on a crlf file", "a\r\nb\r\n", "@@ -1,2 +1,2 @@\r\n a\r\n-b\r\n+B\r\n", "a\r\nB\r\n"},
      {"removal of everything", "a\nb\n", "@@ -1,2 +0,0 @@\n-a\n-b\n", ""},
      {"trailing blank lines after the last hunk", "a\n", "@@ -1 +1 @@\n-a\n+b\n\n\n", "b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply(c.text, c.patch), c.result) << c.name;
}

TEST(UnifiedDiff, HunkCountsDefaultToOne) {
  auto diff = parse_unified_diff("@@ -3 +4 @@ fn section()\n-x\n+y\n");
  ASSERT_TRUE(diff) << diff.error();
  ASSERT_EQ(diff->hunks.size(), 1u);
  const auto& hunk = diff->hunks[0];
  EXPECT_EQ(hunk.old_start, 3u);
  EXPECT_EQ(hunk.old_count, 1u);
  EXPECT_EQ(hunk.new_start, 4u);
  EXPECT_EQ(hunk.new_count, 1u);
}

}  // namespace
}  // namespace velto
