/*
 * Runs path_search on small trees under a temporary folder and checks how path and content matches
 * score, how limits, kinds and skipped folders shape the list, and how the walk copes with large
 * trees and awkward entries. The fixture's tests mostly go through search(), which records an
 * error as a test failure and otherwise returns the report. The last test goes through the command
 * instead, to cover argument parsing. Several tests compare the scanned count, so adding a file to
 * one of their trees can break them even when the file matches nothing.
 */
#include "runtime_bridge/path_search.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app_state.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

class PathSearchTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path root = home.root() / "ws";

  void SetUp() override { fs::create_directories(root); }
  void file(const std::string& relative, const std::string& text = "") { testing::write_text(root / relative, text); }

  // An argument left out reaches path_search as nullopt, so its own defaults are what gets tested.
  // On an error the failure is recorded and null JSON comes back.
  json search(const std::string& query, std::optional<uint64_t> k = std::nullopt,
              std::optional<bool> content = std::nullopt, std::optional<std::string> kind = std::nullopt) {
    auto result = path_search(root.string(), query, k, content, kind);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result ? *result : json();
  }

  // Sorted so that callers compare which files were found and not how they ranked.
  static std::vector<std::string> relatives(const json& result) {
    std::vector<std::string> out;
    for (const auto& row : result["results"]) out.push_back(row["relative"]);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(PathSearchTest, RootMustBeAFolder) {
  file("plain.txt");
  // The empty string, a regular file and a missing path share one message, which ends with the
  // root exactly as it was given.
  for (std::string bad : {std::string(), (root / "plain.txt").string(), (root / "missing").string()}) {
    auto result = path_search(bad, "x", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "search root is not a directory: " + bad);
  }
}

TEST_F(PathSearchTest, ScoresPathAndContentMatches) {
  file("src/needle.rs", "fn main() {}\n");
  file("src/both_needle.rs", "line one\n  the NEEDLE is here  \r\nlast\n");
  file("docs/readme.md", "first\nsecond has Needle\n");
  file("other.txt", "nothing\n");
  json result = search("needle");
  EXPECT_EQ(result["error"], nullptr);
  EXPECT_EQ(result["warning"], nullptr);
  // other.txt matches nothing, yet it is counted here.
  EXPECT_EQ(result["scanned"], 4);
  EXPECT_EQ(result["indexed"], 4);
  ASSERT_EQ(result["results"].size(), 3u);
  // Results come by falling score. This file earns 100 for its path and 50 for its content, 150 in
  // all, ahead of a path match at 100 and a content match at 50.
  const json& best = result["results"][0];
  EXPECT_EQ(best["relative"], "src/both_needle.rs");
  EXPECT_EQ(best["path"], (root / "src/both_needle.rs").string());
  EXPECT_EQ(best["score"], 150);
  EXPECT_EQ(best["reasons"], json({"path", "content"}));
  EXPECT_EQ(best["line"], 2);
  EXPECT_EQ(best["snippet"], "the NEEDLE is here");
  EXPECT_EQ(best["size"], fs::file_size(root / "src/both_needle.rs"));
  EXPECT_GT(best["mtime"].get<uint64_t>(), 0u);
  EXPECT_EQ(result["results"][1]["score"], 100);
  // A match on the path alone has no line to point at, so line is null and the snippet is empty.
  EXPECT_EQ(result["results"][1]["line"], nullptr);
  EXPECT_EQ(result["results"][1]["snippet"], "");
  const json& content_only = result["results"][2];
  EXPECT_EQ(content_only["relative"], "docs/readme.md");
  EXPECT_EQ(content_only["score"], 50);
  EXPECT_EQ(content_only["reasons"], json({"content"}));
  EXPECT_EQ(content_only["line"], 2);
  // Keys come out byte-sorted.
  EXPECT_EQ(ordered_json(result).begin().key(), "error");

  // With content search off, docs/readme.md drops out because its path does not hold the word.
  json names_only = search("needle", std::nullopt, false);
  EXPECT_EQ(relatives(names_only), (std::vector<std::string>{"src/both_needle.rs", "src/needle.rs"}));
}

TEST_F(PathSearchTest, LimitIsClampedAndEmptyQueryListsFiles) {
  // 250 files are more than the upper limit of 200, so each count below comes from the clamp: 40
  // when k is absent, 1 for k of 0 and 200 for k of 1000.
  for (int i = 0; i < 250; ++i) file("f" + std::to_string(i) + ".txt", "x");
  EXPECT_EQ(search("").at("results").size(), 40u);
  EXPECT_EQ(search("", 0).at("results").size(), 1u);
  EXPECT_EQ(search("", 1000).at("results").size(), 200u);
  json listed = search("", 5);
  // An empty query counts as a path match for each file and not as a content match, although the
  // files hold text.
  for (const auto& row : listed["results"]) {
    EXPECT_EQ(row["score"], 100);
    EXPECT_EQ(row["reasons"], json({"path"}));
    EXPECT_EQ(row["line"], nullptr);
  }
}

TEST_F(PathSearchTest, SkipsToolFoldersAndFiltersByKind) {
  file("node_modules/pkg/index.js", "needle");
  file(".git/config", "needle");
  file("target/x.rs", "needle");
  file("app/.next/y.js", "needle");
  // A plain file with a skipped folder's name is left out as well. Of the nine files only the two
  // in conf, notes.md and Makefile are scanned, which gives 4.
  file("dist", "needle");
  file("conf/A.YML", "needle");
  file("conf/b.json", "");
  file("notes.md", "needle");
  file("Makefile", "needle");
  EXPECT_EQ(search("")["scanned"], 4);
  // The extension is compared without regard to case, so A.YML counts as config, unlike the kind
  // name itself.
  EXPECT_EQ(relatives(search("", std::nullopt, std::nullopt, "config")),
            (std::vector<std::string>{"conf/A.YML", "conf/b.json"}));
  // Kinds compare case-sensitively: an unknown kind admits every file.
  EXPECT_EQ(search("", std::nullopt, std::nullopt, "Config")["results"].size(), 4u);
  EXPECT_EQ(relatives(search("", std::nullopt, std::nullopt, "docs")), (std::vector<std::string>{"notes.md"}));
}

TEST_F(PathSearchTest, QueryMatchingRules) {
  file("a/back.txt", "path a\\back here\n");
  file("greek.txt", "ΟΔΟΣ\n");
  file("long.txt", "   " + std::string(600, 'z') + "needle   \n");
  // A backslash never matches a path (paths use slashes) but can match content.
  json back = search("a\\back");
  ASSERT_EQ(back["results"].size(), 1u);
  EXPECT_EQ(back["results"][0]["reasons"], json({"content"}));
  // Full Unicode lower-casing on both sides: a word-final capital sigma becomes the final
  // form (U+03C2), never the medial one (U+03C3).
  EXPECT_EQ(search("\xce\xbf\xce\xb4\xce\xbf\xcf\x82")["results"].size(), 1u);
  EXPECT_TRUE(search("\xce\xbf\xce\xb4\xce\xbf\xcf\x83")["results"].empty());
  // A query in capitals is lowered by the same rule as the file's text, so both end in the final
  // sigma.
  EXPECT_EQ(search("\xce\x9f\xce\x94\xce\x9f\xce\xa3")["results"].size(), 1u);
  json snippet = search("zzzz");
  ASSERT_EQ(snippet["results"].size(), 1u);
  // The line is trimmed before it is cut to 500 characters. Cutting first would use up three of
  // them on the leading spaces and leave 497 letters.
  EXPECT_EQ(snippet["results"][0]["snippet"], std::string(500, 'z'));
  // A query holding a line break never matches inside one line.
  EXPECT_TRUE(search("here\npath")["results"].empty());
}

TEST_F(PathSearchTest, CapsTheWalkAtFiveThousandFiles) {
  for (int i = 0; i < 5000; ++i) file("d" + std::to_string(i % 10) + "/f" + std::to_string(i), "");
  // Reaching exactly 5000 files already sets the warning. k limits the results to one but has no
  // effect on scanned.
  json exact = search("", 1);
  EXPECT_EQ(exact["scanned"], 5000);
  EXPECT_EQ(exact["warning"], "scan capped at 5000 files");
  // The 5,001st file is counted inside the folder being read, and the walk stops there.
  fs::remove_all(root);
  // All the files share one folder this time, so the cap is hit in the middle of a listing.
  for (int i = 0; i < 6000; ++i) file("e/g" + std::to_string(i), "");
  json over = search("", 1);
  EXPECT_EQ(over["scanned"], 5001);
  EXPECT_EQ(over["warning"], "scan capped at 5000 files");
}

TEST_F(PathSearchTest, BadFilesAndLinksNeverStopTheWalk) {
  // The word lies behind 2097152 other bytes, making the file 2097158 bytes long, and it is not
  // found.
  file("big.txt", std::string(2097152, 'a') + "needle");
  // The lone byte e9 is not valid UTF-8, so the whole file gives no content match, even though the
  // word before it is plain ASCII.
  file("latin1.txt", "needle \xe9\n");
  file(std::string("odd\xff") + "name.txt", "needle\n");
  file("deep/ok.txt", "needle\n");
  // Following this link would lead back into the root without end, and following the next one
  // would walk the whole machine.
  fs::create_directory_symlink(root, root / "deep" / "loop");
  fs::create_directory_symlink("/", root / "to-root");
  // Opening a pipe for reading blocks until a writer appears, so a walk that opened it would hang
  // here.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  json result = search("needle");
  // The over-long, non-UTF-8 and unnamed-link cases give no content match; the walk ends.
  EXPECT_EQ(relatives(result), (std::vector<std::string>{"deep/ok.txt", "odd\xef\xbf\xbdname.txt"}));
  // The four regular files count, readable or not; the two links and the pipe do not.
  EXPECT_EQ(result["scanned"], 4);
}

TEST(PathSearchCommand, PassesArgumentsThrough) {
  testing::TempHome home;
  App app;
  testing::write_text(home.root() / "ws" / "x.txt", "hello\n");
  // A null k is accepted like a missing one. The word occurs in the text but not in the name
  // x.txt, hence the score of 50.
  auto reply = testing::call(app, "path_search", json{{"root", (home.root() / "ws").string()}, {"query", "HELLO"},
                                                      {"k", nullptr}, {"includeContent", true}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["results"][0]["score"], 50);
  // k is unsigned, so -1 is turned down while the arguments are parsed, before any search of the
  // root.
  auto rejected = testing::call(app, "path_search", json{{"root", "/"}, {"query", "x"}, {"k", -1}});
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.error().rfind("invalid args `k` for command `path_search`: invalid value", 0), 0u);
}

}  // namespace
}  // namespace velto
