/*
 * Tests the helpers for application data on real files under a temporary home: locating a data
 * file, appending one JSON value per line, and reading or replacing a whole JSON document. Written
 * texts are compared byte for byte, so both the compact journal line and the indented document are
 * fixed formats.
 */
#include "base/records.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>

#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::read_text;
using testing::TempHome;
using testing::write_text;

TEST(Records, AppDataFileCreatesThePrivateFolderButNotTheFile) {
  TempHome home;
  auto path = app_data_file("engine_events.jsonl");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, home.data_folder() / "engine_events.jsonl");
  EXPECT_TRUE(std::filesystem::is_directory(home.data_folder()));
  EXPECT_FALSE(std::filesystem::exists(*path));
  struct stat st{};
  ASSERT_EQ(::stat(home.data_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Records, AppDataFileFailsWithoutAnyHome) {
  TempHome home;
  // With both variables unset there is no base for a path, so the lookup must fail instead of
  // choosing some other folder.
  testing::ScopedEnv no_home("HOME", std::nullopt);
  testing::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  EXPECT_FALSE(app_data_file("x.json"));
}

TEST(Records, JournalLinesAreCompactAndAppended) {
  TempHome home;
  auto path = home.root() / "deep" / "er" / "journal.jsonl";
  ASSERT_TRUE(append_json_line(path, json{{"b", 1}, {"a", "two\nlines"}}));
  ASSERT_TRUE(append_json_line(path, json::array({1, 2})));
  // Keys come out sorted although b was given first, and the line feed inside the value is written
  // as an escape, which keeps one record on one line. The append also made the missing parent
  // folders.
  EXPECT_EQ(read_text(path), "{\"a\":\"two\\nlines\",\"b\":1}\n[1,2]\n");
}

TEST(Records, ConcurrentAppendsNeverInterleaveWithinALine) {
  TempHome home;
  auto path = home.root() / "journal.jsonl";
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      // The result is dropped, as a lost or mixed record shows up below, in the count of 8 * 200 =
      // 1600 lines or in the parsing.
      for (int i = 0; i < 200; ++i) (void)append_json_line(path, json{{"t", t}, {"pad", std::string(500, 'x')}});
    });
  }
  for (auto& w : writers) w.join();
  std::istringstream lines(read_text(path));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(parse_json(line)) << line.substr(0, 40);
    ++count;
  }
  EXPECT_EQ(count, 1600);
}

TEST(Records, ReadJsonFileCases) {
  TempHome home;
  // A missing file reads as null and not as an error, whereas an empty file is an error because it
  // holds no JSON value.
  auto missing = read_json_file(home.root() / "missing.json");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->is_null());
  write_text(home.root() / "empty.json", "");
  EXPECT_FALSE(read_json_file(home.root() / "empty.json"));
  write_text(home.root() / "list.json", "[1,2]");
  EXPECT_EQ(*read_json_file(home.root() / "list.json"), json::array({1, 2}));
  write_text(home.root() / "bad.json", "\"\xFF\"");
  EXPECT_FALSE(read_json_file(home.root() / "bad.json"));
  std::filesystem::create_directories(home.root() / "folder.json");
  EXPECT_FALSE(read_json_file(home.root() / "folder.json"));
}

TEST(Records, WriteJsonFileReplacesWholeAndLeavesNoTemporaryFiles) {
  TempHome home;
  auto path = home.root() / "store" / "mirrors.json";
  ASSERT_TRUE(write_json_file(path, json{{"records", json::array()}}));
  ASSERT_TRUE(write_json_file(path, json{{"n", 1}}));
  EXPECT_EQ(read_text(path), "{\n  \"n\": 1\n}");
  // The folder must hold just the final file; a temporary file left by either write would raise
  // the count above 1.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
  // A target that cannot be replaced reports the failure and leaves nothing behind.
  std::filesystem::create_directories(home.root() / "dir.json" / "x");
  EXPECT_FALSE(write_json_file(home.root() / "dir.json", json(1)));
}

}  // namespace
}  // namespace velto
