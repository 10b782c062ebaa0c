// What concurrent agents share about the files they change: the per-file lock and the
// heads-up when another agent changed the same path.
#include "agent/swarm_edits.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tool_fixture.hpp"

namespace velto::testing {
namespace {

TEST(FileChangeLocks, WritersOfOnePathTakeTurnsAndLeaveNoEntryBehind) {
  TempHome home;
  std::filesystem::create_directories(home.root() / "dir");
  const auto file = home.root() / "shared.txt";
  constexpr int kWriters = 8;
  constexpr int kRounds = 200;
  int count = 0;  // guarded by nothing but the file's lock
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Half of them spell the path another way: it is still the same file.
      const auto spelled = w % 2 == 0 ? file : home.root() / "dir" / ".." / "shared.txt";
      for (int r = 0; r < kRounds; ++r) {
        FileChangeLock lock = lock_file_for_change(spelled);
        int seen = count;
        std::this_thread::yield();
        count = seen + 1;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(count, kWriters * kRounds);
  EXPECT_EQ(file_change_locks_in_use(), 0u);

  {
    FileChangeLock first = lock_file_for_change(file);
    FileChangeLock other = lock_file_for_change(home.root() / "other.txt");
    EXPECT_EQ(file_change_locks_in_use(), 2u);
    FileChangeLock moved = std::move(first);
    first.release();  // a moved-from lock holds nothing
    EXPECT_EQ(file_change_locks_in_use(), 2u);
  }
  EXPECT_EQ(file_change_locks_in_use(), 0u);
}

class SwarmEdits : public ToolFixture {};

TEST_F(SwarmEdits, TheFileToolsLetTheirLocksGo) {
  put("a.txt", "one\n");
  put("b.txt", "--- a\n");
  EXPECT_EQ(run("write_file", {{"path", "new/c.txt"}, {"content", "x"}}), "[ok] wrote 1 bytes to new/c.txt");
  EXPECT_EQ(run("edit", {{"path", "a.txt"}, {"old_str", "one"}, {"new_str", "two"}}), "[ok] edited a.txt");
  EXPECT_TRUE(run("apply_patch", {{"path", "b.txt"}, {"patch", "@@ -1 +1 @@\n-x\n+y\n"}}).starts_with("[error]"));
  EXPECT_EQ(file_change_locks_in_use(), 0u);
}

TEST(SwarmEditNotes, AnotherAgentOnTheSamePathTextGetsAHeadsUp) {
  const std::string path = "notes/heads-up-test.md";
  EXPECT_FALSE(note_swarm_edit(path, "run::sub1"));
  EXPECT_FALSE(note_swarm_edit(path, "run::sub1"));  // its own earlier change says nothing
  EXPECT_EQ(note_swarm_edit(path, "run::sub2"),
            "\n\n[swarm] Heads up: agent `run::sub1` is also editing notes/heads-up-test.md. Coordinate or pick a "
            "different file so you don't clobber each other.");
  // The path text is compared as written.
  EXPECT_FALSE(note_swarm_edit("notes\\heads-up-test.md", "run::sub1"));
  EXPECT_NE(note_swarm_edit(path, "run::sub1").value_or("").find("agent `run::sub2`"), std::string::npos);
}

}  // namespace
}  // namespace velto::testing
