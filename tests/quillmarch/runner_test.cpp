/*
 * Exercises the qm_ commands against a runner folder inside a temporary home, with small shell
 * scripts in place of python3 and xdg-open. The environment variable names the folder; below it
 * the commands read campaigns and the audit journal, and write or clear the STOP marker. The
 * scripts note their arguments in record files. A command that starts a program may return before
 * the script has written anything, so the tests poll those files with a time limit.
 */
#include "quillmarch/runner.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_programs.hpp"
#include "fakes/file_manager1.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

// The runner folder is only named here, not created, so each test begins with a missing folder.
// The members depend on their order: folder needs home, and runner_env needs folder.
class RunnerTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  fs::path folder = home.root() / "runner";
  testing::ScopedEnv runner_env{"ZADORUZA_QUILLMARCH", folder.string()};
  void campaign(const std::string& name, const std::string& text) {
    testing::write_text(folder / "campaigns" / name, text);
  }
  void journal(const std::string& text) { testing::write_text(folder / "data" / "audit.jsonl", text); }
  ordered_json activity(uint64_t limit) { return testing::call(app, "qm_activity", json{{"limit", limit}}).value; }
};

TEST_F(RunnerTest, FolderComesFromTheEnvironmentOrTheDesktop) {
  EXPECT_EQ(swarm_runtime_dir(), folder);
  // A variable holding only blanks counts as unset.
  testing::ScopedEnv blank("ZADORUZA_QUILLMARCH", "  ");
  EXPECT_EQ(swarm_runtime_dir(), home.root() / "Desktop" / "quillmarch");
}

TEST_F(RunnerTest, ListsCampaignsSortedByName) {
  // A missing campaigns folder gives an empty list, not an error.
  EXPECT_EQ(testing::call(app, "qm_list_campaigns").value, ordered_json::array());
  campaign("b.json", R"({"name":"Zeta","offer":"o"})");
  // An offer that is no string becomes an empty one, as checked at the end of this test.
  campaign("a.json", R"({"name":"alpha","offer":5})");
  // Unreadable JSON, an empty name, a name that is no string and invalid UTF-8 all fall back to
  // the file name without its extension.
  campaign("broken.json", "{nope");
  campaign("empty-name.json", R"({"name":""})");
  campaign("num.json", R"({"name":7})");
  campaign("notes.txt", "{}");
  // The extension is matched exactly, so this file is left out like the .txt one.
  campaign("x.JSON", "{}");
  campaign("latin.json", "{\"name\":\"\xe9\"}");
  // A folder whose name ends in .json is listed as well, under the name "dir".
  fs::create_directories(folder / "campaigns" / "dir.json");
  auto list = testing::call(app, "qm_list_campaigns").value;
  std::vector<std::string> names;
  for (const auto& c : list) names.push_back(c["name"]);
  // Sorting is by displayed name and in byte order: "Zeta" from b.json precedes "alpha" from
  // a.json because capitals come before small letters.
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha", "broken", "dir", "empty-name", "latin", "num"}));
  EXPECT_EQ(list[0], ordered_json({{"file", (folder / "campaigns" / "b.json").string()}, {"name", "Zeta"}, {"offer", "o"}}));
  EXPECT_EQ(list[1]["offer"], "");
}

TEST_F(RunnerTest, ActivityReturnsTheJournalTail) {
  EXPECT_EQ(activity(5), ordered_json::array());
  journal("one\r\n\nthree\nfour\n");
  // A limit of 0 is raised to 1, so the last line still comes back.
  EXPECT_EQ(activity(0), ordered_json({"four"}));
  EXPECT_EQ(activity(2), ordered_json({"three", "four"}));
  // The carriage return is removed and the blank line in the middle is kept, while the newline at
  // the end adds no extra entry.
  EXPECT_EQ(activity(10), ordered_json({"one", "", "three", "four"}));
  // The text ends inside a multi-byte UTF-8 character. The whole journal then reads as empty; the
  // intact part is not returned either.
  journal("cut \xe2\x82");
  EXPECT_EQ(activity(10), ordered_json::array());
}

TEST_F(RunnerTest, StopMarkerAndDaemonStart) {
  // Done twice because stopping again, with the marker already in place, must also succeed.
  for (int i = 0; i < 2; ++i) {
    auto reply = testing::call(app, "qm_stop_daemon");
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value, "Stop signal sent — the daemon halts within ~30s.");
    EXPECT_EQ(testing::read_text(folder / "data" / "STOP"), "stop");
  }
  auto record = home.root() / "daemon-args";
  testing::FakeBin bin(home.root() / "bin");
  // The script gives up if data/STOP still exists, so a record proves that the marker was cleared
  // before the launch and that the runner folder is the working folder. Writing to a .tmp file and
  // renaming it keeps the polling loop from reading half a line.
  bin.add("python3", "#!/bin/sh\n[ -e data/STOP ] && exit 9\necho \"$(pwd)|$*\" > '" + record.string() +
                         ".tmp' && mv '" + record.string() + ".tmp' '" + record.string() + "'\n");
  auto dry = testing::call(app, "qm_start_daemon", json{{"live", false}});
  ASSERT_TRUE(dry.ok) << dry.error();
  EXPECT_EQ(dry.value, "Daemon started (dry-run).");
  EXPECT_FALSE(fs::exists(folder / "data" / "STOP"));
  // Waits at most 300 times 10 ms, about 3 seconds, for the detached script.
  for (int i = 0; i < 300 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_text(record), folder.string() + "|run.py --daemon\n");
  EXPECT_EQ(testing::call(app, "qm_start_daemon", json{{"live", true}}).value, "Daemon started in LIVE mode.");

  // A runner folder that is a file cannot take the marker.
  testing::ScopedEnv file_folder("ZADORUZA_QUILLMARCH", record.string());
  auto blocked = testing::call(app, "qm_stop_daemon");
  EXPECT_FALSE(blocked.ok);
  // The text comes from the system, so it only has to be there.
  EXPECT_FALSE(blocked.error().empty());

  // The runner folder is still a file at this point, yet the missing program is the error that
  // gets reported.
  testing::FakeBin none(home.root() / "none", false);
  auto missing = testing::call(app, "qm_start_daemon", json{{"live", false}});
  EXPECT_EQ(missing.error(), "could not start daemon: program not found: python3");
}

TEST_F(RunnerTest, RunOnceReturnsTheRunnersOutput) {
  // The script is started inside this folder, so it has to exist; removing it at the end of the
  // test makes the launch itself fail.
  fs::create_directories(folder);
  testing::FakeBin bin(home.root() / "bin");
  // The exit status 4 does not turn the reply into an error, and error output made only of blanks
  // adds no [stderr] section.
  bin.add("python3",
          "#!/bin/sh\n"
          "echo \"out $(pwd) $*\"\n"
          "echo \"  \" >&2\n"
          "exit 4\n");
  auto reply = testing::call(app, "qm_run_once", json{{"file", "c.json"}, {"live", true}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value, "out " + folder.string() + " run.py --campaign c.json --once --live");
  // With no normal output the [stderr] heading starts the text, without a newline before it.
  bin.add("python3", "#!/bin/sh\necho 'went wrong' >&2\n");
  EXPECT_EQ(testing::call(app, "qm_run_once", json{{"file", "c.json"}, {"live", false}}).value,
            "[stderr]\nwent wrong");
  // The octal 377 is the byte 0xFF, which is not valid UTF-8. It is replaced by U+FFFD, the bytes
  // EF BF BD, so that the reply can be carried as JSON.
  bin.add("python3", "#!/bin/sh\nprintf 'ok \\377'\necho warn >&2\n");
  EXPECT_EQ(testing::call(app, "qm_run_once", json{{"file", "c.json"}, {"live", false}}).value,
            "ok \xef\xbf\xbd\n[stderr]\nwarn");
  fs::remove_all(folder);
  auto no_folder = testing::call(app, "qm_run_once", json{{"file", "c.json"}, {"live", false}});
  EXPECT_EQ(no_folder.error().rfind("could not run python: ", 0), 0u);
}

TEST_F(RunnerTest, OpenConfigOpensTheFolderInTheFileManager) {
  auto record = home.root() / "opened";
  testing::FakeBin bin(home.root() / "bin");
  // Appends instead of overwriting, so the number of lines equals the number of times the folder
  // was opened.
  bin.add("xdg-open", "#!/bin/sh\necho \"$*\" >> '" + record.string() + "'\n");
  // After about 3 seconds it returns whatever is there, so a missing line shows up as a failed
  // comparison and not as a hang.
  auto wait_for_lines = [&](size_t n) {
    for (int i = 0; i < 300; ++i) {
      std::string text = testing::read_text(record);
      if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= n) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testing::read_text(record);
  };
  std::string campaigns = (folder / "campaigns").string();
  // No file, null, blanks and a path that does not exist all mean the campaigns folder itself.
  // Nothing has created that folder yet, and the call must succeed all the same.
  for (json args : {json::object(), json{{"file", nullptr}}, json{{"file", "  "}}, json{{"file", "/no/such/file"}}}) {
    auto reply = testing::call(app, "qm_open_config", args);
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value, "Opened " + campaigns);
  }
  EXPECT_EQ(wait_for_lines(4), campaigns + "\n" + campaigns + "\n" + campaigns + "\n" + campaigns + "\n");
  campaign("c.json", "{}");
  auto revealed = testing::call(app, "qm_open_config", json{{"file", " " + campaigns + "/c.json "}});
  EXPECT_EQ(revealed.value, "Revealed " + campaigns + "/c.json");
  // Skips the four earlier lines, each one path plus a newline. The fifth shows that revealing a
  // file came down to opening its parent folder here.
  EXPECT_EQ(wait_for_lines(5).substr(4 * (campaigns.size() + 1)), campaigns + "\n");
  auto rejected = testing::call(app, "qm_open_config", json{{"file", 3}});
  EXPECT_FALSE(rejected.ok);

  // A runner folder that is a file: the campaigns folder cannot exist.
  testing::ScopedEnv file_folder("ZADORUZA_QUILLMARCH", record.string());
  auto missing = testing::call(app, "qm_open_config");
  EXPECT_EQ(missing.error(), "campaigns folder not found: " + (record / "campaigns").string());
}

// With a file manager answering on the session bus, revealing hands it the item itself and not the
// parent folder. The item may be a folder outside the campaigns folder.
TEST_F(RunnerTest, OpenConfigSelectsAnExistingFileOrFolderInTheFileManager) {
  testing::FakeBin bin(home.root() / "bin");
  bin.add("xdg-open", "#!/bin/sh\n");  // the folder must not merely be opened
  // Cleared so that the address set below is the one that leads to a session bus.
  testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  testing::FakeFileManager manager;
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", manager.address());
  campaign("c.json", "{}");
  fs::path file = folder / "campaigns" / "c.json";
  fs::path other = home.root() / "elsewhere";
  fs::create_directories(other);
  EXPECT_EQ(testing::call(app, "qm_open_config", json{{"file", " " + file.string() + " "}}).value,
            "Revealed " + file.string());
  // The slash at the end stays in the reply but is removed from the file URI, as the last
  // comparison shows.
  EXPECT_EQ(testing::call(app, "qm_open_config", json{{"file", other.string() + "/"}}).value,
            "Revealed " + other.string() + "/");
  // Both calls have to reach the fake manager before the list is compared.
  ASSERT_TRUE(manager.wait_shown(2));
  EXPECT_EQ(manager.shown(), (std::vector<std::string>{"file://" + file.string(), "file://" + other.string()}));
}

}  // namespace
}  // namespace velto
