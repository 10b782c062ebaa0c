/*
 * Runs the grep tool over files laid out in a temporary workspace and compares the text it
 * returns, then checks how language-server arguments are read. Most checks go through the
 * fixture's put() and run(), so they see the final string of a tool call. Where matches come from
 * several files, the result is split into lines and sorted first, so the tests do not depend on
 * the order in which files are visited. Argument reading is also called directly, to see fields
 * that a tool's answer would not show.
 */
#include "agent/search_tools.hpp"

#include <filesystem>
#include <sstream>

#include "tool_fixture.hpp"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SearchTools : public ToolFixture {
 protected:
  // Line ends are dropped, so a trailing newline adds no empty last entry and an empty result
  // gives an empty vector.
  std::vector<std::string> lines_of(const std::string& result) {
    std::vector<std::string> lines;
    std::istringstream in(result);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(SearchTools, GrepIgnoresCaseAndShowsTheLineAsWritten) {
  put("notes.md", "first\n  Todo: write tests  \r\nnothing\nTODO again\n\tdone todo\n");
  put("src/deep/code.rs", "// todo in code\n");
  put("unicode.txt", "\xC3\x89T\xC3\x89 is summer\n\xE2\x84\xAA is the kelvin sign\n");
  auto result = lines_of(run("grep", {{"pattern", "TODO"}}));
  std::sort(result.begin(), result.end());
  EXPECT_EQ(result, (std::vector<std::string>{"notes.md:2: Todo: write tests", "notes.md:4: TODO again",
                                              "notes.md:5: done todo", "src/deep/code.rs:1: // todo in code"}));
  // A lower-case é finds the capital É, so folding only ASCII letters would not be enough.
  EXPECT_EQ(run("grep", {{"pattern", "\xC3\xA9t\xC3\xA9"}}), "unicode.txt:1: \xC3\x89T\xC3\x89 is summer");
  // Full lower-casing: the kelvin sign becomes an ASCII k.
  EXPECT_EQ(run("grep", {{"pattern", "k is the"}}), "unicode.txt:2: \xE2\x84\xAA is the kelvin sign");
  EXPECT_EQ(run("grep", {{"pattern", "absent"}}), "[no matches]");
  // The two words stand on neighbouring lines, yet a pattern with a line break in it matches
  // nothing.
  EXPECT_EQ(run("grep", {{"pattern", "first\nTodo"}}), "[no matches]");
  // Showing lines through grep does not mark their files as seen.
  EXPECT_TRUE(context.seen_paths.empty());
}

TEST_F(SearchTools, GrepStopsAtOneHundredEntries) {
  std::string many;
  for (int i = 0; i < 150; ++i) many += "match " + std::to_string(i) + "\n";
  put("many.txt", many);
  auto result = run("grep", {{"pattern", "MATCH"}});
  auto lines = lines_of(result);
  // 150 lines match, but the answer holds 100 entries plus the closing marker. The indexes 99 and
  // 100 below rely on this size.
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[0], "many.txt:1: match 0");
  EXPECT_EQ(lines[99], "many.txt:100: match 99");
  EXPECT_EQ(lines[100], "[...100+ matches]");

  // Exactly 100 matches end in the marker too, so it says the limit was reached, not that more
  // matches exist.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "match\n";
  put("many.txt", hundred);
  EXPECT_EQ(lines_of(run("grep", {{"pattern", "match"}})).back(), "[...100+ matches]");
  put("many.txt", "one\n\ntwo");
  // No pattern: every line, empty ones included.
  EXPECT_EQ(run("grep", json::object()), "many.txt:1: one\nmany.txt:2: \nmany.txt:3: two");
}

TEST_F(SearchTools, GrepSkipsBuildFoldersBinaryFilesAndLinks) {
  // Folder names count at any depth: a/target is skipped just like target at the root.
  for (const char* path : {".git/config", "node_modules/pkg/index.js", "target/debug/out.txt", "a/target/x.txt"}) {
    put(path, "needle\n");
  }
  // Near misses that must be searched: a file name that only begins with a skipped name, and a
  // folder that differs in case.
  put("target.txt", "needle\n");
  put("Target/kept.txt", "needle\n");
  put("sub/.git", "needle\n");  // a file named .git is searched
  // 0xFF and 0xFE never occur in UTF-8, so the whole file is passed over although its first line
  // matches.
  put("binary.dat", std::string("needle\n\xFF\xFE", 9));
  write_text(outside / "secret.txt", "needle\n");
  fs::create_symlink(outside, workspace / "out_link");
  fs::create_symlink(outside / "secret.txt", workspace / "file_link");
  // Opening a pipe without a writer for reading normally blocks, so a search that tried it would
  // hang here.
  ASSERT_EQ(::mkfifo((workspace / "pipe").c_str(), 0600), 0);
  auto result = lines_of(run("grep", {{"pattern", "needle"}}));
  std::sort(result.begin(), result.end());
  EXPECT_EQ(result, (std::vector<std::string>{"Target/kept.txt:1: needle", "sub/.git:1: needle", "target.txt:1: needle"}));
}

TEST_F(SearchTools, GrepNumbersLinesAcrossLargeFiles) {
  // Lines that straddle the reader's blocks keep their numbers.
  std::string big;
  // About 1.6 MB in all. The growing numbers vary the line lengths, so line ends do not fall at a
  // fixed spacing.
  for (int i = 1; i <= 60000; ++i) big += (i == 45678 ? "the NEEDLE line" : "filler filler filler " + std::to_string(i)) + "\n";
  put("big.txt", big);
  EXPECT_EQ(run("grep", {{"pattern", "needle"}}), "big.txt:45678: the NEEDLE line");
  // A file whose bad byte comes after its match is still passed over.
  put("big.txt", big + "\xC3\n");
  // 0xC3 opens a two-byte sequence that a newline cannot complete. A match found earlier therefore
  // counts only once the rest of the file has proved to be valid text.
  EXPECT_EQ(run("grep", {{"pattern", "needle"}}), "[no matches]");
}

TEST_F(SearchTools, GrepOfAMissingWorkspaceOrACancelledRunFindsNothing) {
  put("a.txt", "x\n");
  context.cancel = CancellationToken::make();
  context.cancel->cancel();
  EXPECT_EQ(run("grep", {{"pattern", "x"}}), "[no matches]");
  context.cancel = nullptr;
  // The same search without a token finds the line, which shows that the cancellation emptied the
  // result above.
  EXPECT_EQ(run("grep", {{"pattern", "x"}}), "a.txt:1: x");
  context.workspace = workspace / "missing";
  EXPECT_EQ(run("grep", {{"pattern", "x"}}), "[no matches]");
}

TEST_F(SearchTools, LanguageServerArgumentsAreReadStrictly) {
  put("src/main.ts", "export const x = 1;\n");
  auto args = read_lsp_tool_args(context, {{"path", "src/main.ts"}, {"line", 3}, {"character", 0}, {"symbol", "x"}});
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->path, "src/main.ts");
  // The root is made canonical for the comparison, since a temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(args->resolved, fs::canonical(workspace) / "src/main.ts");
  EXPECT_EQ(args->line, 3u);
  EXPECT_EQ(args->character, 0u);
  EXPECT_EQ(args->symbol, "x");
  // Whole floats, digits in a string, negatives and booleans are not converted, and 5000000000 is
  // beyond the 32-bit unsigned maximum of 4294967295.
  for (json bad : {json(3.0), json("-1"), json(-1), json(true), json(5000000000)}) {
    auto loose = read_lsp_tool_args(context, {{"path", "src/main.ts"}, {"line", bad}, {"character", bad}, {"symbol", 4}});
    // A bad optional member does not fail the call; its field is just left empty.
    ASSERT_TRUE(loose);
    EXPECT_FALSE(loose->line) << bad.dump();
    EXPECT_FALSE(loose->character) << bad.dump();
    EXPECT_FALSE(loose->symbol);
  }
  EXPECT_EQ(run("definition", {{"path", "../x.ts"}}), "[error] '..' is not allowed; stay inside the workspace");
  // The server is chosen by the extension before the file is looked at.
  EXPECT_EQ(run("outline", {{"path", "../src/main.py"}}), "[error] no language server mapped for ../src/main.py");
}

}  // namespace
}  // namespace velto::testing
