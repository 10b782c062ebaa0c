/*
 * Runs a single table of paths through both corpus filters, so that a row shows code and note
 * membership side by side, then checks the path helpers. No test creates the files, so the answers
 * have to come from the path text.
 */
#include "secondvelto/corpus_filters.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

// The two flags are independent: "/w/notes.md" belongs to both corpora and "/w/Makefile" to
// neither.
struct Case {
  std::string path;
  bool code;
  bool note;
};

class CorpusFilters : public ::testing::TestWithParam<Case> {};

TEST_P(CorpusFilters, DecideMembership) {
  const Case& c = GetParam();
  EXPECT_EQ(is_indexable_code_file(c.path), c.code) << c.path;
  EXPECT_EQ(is_secondvelto_file(c.path), c.note) << c.path;
}

// Neighbouring rows often differ in one detail. "Archive" keeps old.md out of the notes while
// "archived" does not, and "Build" is excluded while "buildings" is not, so folder names match
// whole.
INSTANTIATE_TEST_SUITE_P(
    Paths, CorpusFilters,
    ::testing::Values(
        Case{"/w/src/main.rs", true, false}, Case{"/w/App.TSX", true, false}, Case{"/w/README.MD", true, false},
        Case{"/w/notes.md", true, true}, Case{"/w/Makefile", false, false}, Case{"/w/.md", false, false},
        Case{"/w/archive.tar.gz", false, false}, Case{"/w/x.", false, false},
        Case{"/w/node_modules/a.js", false, false}, Case{"/w/.git/config.json", false, false},
        Case{"/w/Build/out.c", false, false},  // fragments are tested lower-cased
        Case{"/home/u/build/proj/main.c", false, false},  // the root's own folders count
        Case{"C:\\w\\dist\\a.js", false, false},          // backslashes become slashes
        Case{"/w/buildings/a.c", true, false},
        Case{"/n/Archive/old.md", true, false}, Case{"/n/archived/old.md", true, true},
        Case{"/n/.claude/projects/p/chat.jsonl", false, true}, Case{"/n/.claude/notes.TXT", false, true},
        Case{"/n/.claude/settings.json", true, false}, Case{"/n/.claude/cache/x.json", true, false},
        Case{"/n/.claude/.credentials.json", true, false}, Case{"/n/.claude/todo.md", true, true},
        Case{"/n/.claude/image.png", false, false},
        Case{"C:\\Users\\u\\AppData\\Roaming\\Antigravity\\logs\\main.log", false, true},
        Case{"/n/AppData/Roaming/Antigravity IDE/User/chat.json", true, true},
        Case{"/n/AppData/Roaming/Antigravity/Cache/data.json", true, false},
        Case{"/n/AppData/Roaming/Antigravity/Local State", false, false},
        Case{"/n/AppData/Roaming/Antigravity2/index.txt", false, false},
        Case{"/n/AppData/Roaming/Antigravity/User/state.vscdb", false, false}));

TEST(PathExtension, FollowsTheLastDotOfTheFinalComponent) {
  EXPECT_EQ(path_extension("/a/b.tar.gz"), "gz");
  EXPECT_EQ(path_extension("/a.d/file"), std::nullopt);
  EXPECT_EQ(path_extension("/a/.bashrc"), std::nullopt);
  // A trailing dot gives an empty extension, which differs from having none.
  EXPECT_EQ(path_extension("/a/x."), "");
  // The byte 0xff is not valid UTF-8, so the extension counts as absent. Normalising the path
  // keeps such a name and puts U+FFFD in the byte's place.
  EXPECT_EQ(path_extension("/a/x.\xff"), std::nullopt);
  EXPECT_EQ(normalised_corpus_path("C:\\Users\\\u00c9mile\\x\xff.md"), "/c:/users/\u00e9mile/x\uFFFD.md");
}

}  // namespace
}  // namespace velto
