#include "base/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "support/test_env.hpp"

namespace velto::process {
namespace {

using namespace std::chrono_literals;

TEST(Process, RunsFromAnArgumentVectorWithoutAShell) {
  // Shell metacharacters reach the program as plain text.
  auto out = run({.argv = {"printf", "%s|", "a b", "$(id)", ";rm -rf x"}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "a b|$(id)|;rm -rf x|");
  EXPECT_TRUE(out->status.success());
}

TEST(Process, ReportsExitCodesSignalsAndBothStreams) {
  auto out = run({.argv = {"sh", "-c", "echo to-out; echo to-err >&2; exit 7"}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "to-out\n");
  EXPECT_EQ(out->err, "to-err\n");
  EXPECT_EQ(out->status.code, 7);
  auto killed = run({.argv = {"sh", "-c", "kill -TERM $$"}});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status.signal, SIGTERM);
  EXPECT_EQ(killed->status.shell_code(), 128 + SIGTERM);
}

TEST(Process, NeverLooksUpProgramsInTheWorkingFolder) {
  testing::TempHome home;
  auto fake = home.root() / "sneaky";
  testing::write_text(fake, "#!/bin/sh\necho ran\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  testing::ScopedEnv path("PATH", std::string(".:") + ":/usr/bin:/bin");
  auto out = run({.argv = {"sneaky"}, .cwd = home.root()});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "program not found: sneaky");
  auto direct = run({.argv = {fake.string()}});
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->out, "ran\n");
}

TEST(Process, TimeOutKillsTheWholeProcessGroup) {
  testing::TempHome home;
  auto marker = home.root() / "grandchild-survived";
  // The grandchild would write the marker after the time-out if the group were not killed.
  std::string script = "(sleep 1; touch '" + marker.string() + "') & sleep 30";
  auto out = run({.argv = {"sh", "-c", script}}, 200ms);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timed_out);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, CancellationEndsTheRun) {
  auto cancel = CancellationToken::make();
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel->cancel();
  });
  auto out = run({.argv = {"sleep", "30"}}, std::nullopt, cancel);
  canceller.join();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->cancelled);
  EXPECT_EQ(out->status.signal, SIGKILL);
}

TEST(Process, DrainsLargeOutputOnBothPipes) {
  auto out = run({.argv = {"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out.size(), 300000u);
  EXPECT_EQ(out->err.size(), 300000u);
}

TEST(Process, EnvironmentAndWorkingFolderReachTheChild) {
  testing::TempHome home;
  auto out = run({.argv = {"sh", "-c", "pwd; echo \"$VELTO_PROBE\"; echo \"${HOME:-unset}\""},
                  .cwd = home.root(),
                  .env = {{"VELTO_PROBE", "hello"}},
                  .env_remove = {"HOME"}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, std::filesystem::canonical(home.root()).string() + "\nhello\nunset\n");
}

TEST(Process, FeedsStandardInput) {
  auto out = run({.argv = {"cat"}}, 5s, nullptr, "piped text");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "piped text");
}

}  // namespace
}  // namespace velto::process

namespace velto::process {
namespace {

TEST(Process, TimeOutHoldsForAChildThatClosedItsStreams) {
  // The streams end at once, the child does not: the limit must still end it.
  auto started = std::chrono::steady_clock::now();
  auto out = run({.argv = {"sh", "-c", "exec >/dev/null 2>&1; sleep 30"}}, std::chrono::milliseconds(300));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->status.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace velto::process
