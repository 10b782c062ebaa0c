/*
 * Runs real short-lived programs, mostly small sh scripts, through run and checks the captured
 * output, the exit status and the flags for time-out, cancellation and truncation. A program that
 * cannot be found gives an error text, while a child that was killed still gives a result whose
 * flags and signal tell why. Marker and pid files show what became of processes that the child
 * itself started.
 */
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
  // $$ is the shell's own pid, so it dies by the signal instead of exiting; shell_code then gives
  // 128 + 15 = 143.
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
  // The joined value is .::/usr/bin:/bin, which names the working folder twice, as a dot and as
  // the empty entry between the colons. The lookup has to skip both.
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
  // The grandchild would touch the marker about 1 s after its start. The 200 ms limit plus this
  // wait of 1.5 s passes that moment, so a missing marker means it was killed.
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
  // Joined before the assertions, since an ASSERT that returns early would destroy a joinable
  // thread and terminate the program.
  canceller.join();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->cancelled);
  EXPECT_EQ(out->status.signal, SIGKILL);
}

TEST(Process, DrainsLargeOutputOnBothPipes) {
  // A reader that waited for the end of standard output before touching standard error would
  // deadlock here: the child fills standard error past the usual 64 KiB pipe buffer while its
  // standard output is still open.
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
  // exec without a command redirects the shell's own streams, so both pipes reach their end while
  // the shell goes on to its sleep.
  auto out = run({.argv = {"sh", "-c", "exec >/dev/null 2>&1; sleep 30"}}, std::chrono::milliseconds(300));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->status.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace velto::process

namespace velto::process {
namespace {

using namespace std::chrono_literals;

TEST(Process, OutputCapKeepsTheStartAndStillReadsToTheEnd) {
  auto out = run({.argv = {"sh", "-c", "head -c 1000000 /dev/zero; echo err >&2; exit 5"}},
                 RunLimits{.timeout = 60s, .output_cap = 1000});
  ASSERT_TRUE(out);
  // The cap counts per stream: 1000 of the 1000000 zero bytes are kept, while the short error line
  // stays whole. Exit code 5 shows that the child could write everything and run on to its exit.
  EXPECT_EQ(out->out, std::string(1000, '\0'));
  EXPECT_TRUE(out->out_truncated);
  EXPECT_EQ(out->err, "err\n");
  EXPECT_FALSE(out->err_truncated);
  EXPECT_EQ(out->status.code, 5);
}

TEST(Process, EndingWithTheChildEndsWhatItLeftInItsGroup) {
  testing::TempHome home;
  auto pid_file = home.root() / "bg.pid";
  // The background sleep inherits standard output and would hold that pipe open for 300 s, so
  // waiting for the end of the stream would run into the 100 s limit. $! is the pid of the sleep.
  std::string script = "sleep 300 & echo $! > '" + pid_file.string() + "'; echo started";
  auto out = run({.argv = {"sh", "-c", script}}, RunLimits{.timeout = 100s, .end_group_with_child = true});
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->out, "started\n");
  EXPECT_TRUE(out->status.success());
  pid_t background = static_cast<pid_t>(std::stol(testing::read_text(pid_file)));
  // Killed before the shell was reaped, so the sleep is a zombie of init at most.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  auto alive = [&] {
    std::string stat = testing::read_text("/proc/" + std::to_string(background) + "/stat");
    // The command name in this file stands in parentheses and may contain some itself, hence the
    // search for the last one. The state letter follows after one space; text without a
    // parenthesis counts as not alive.
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  };
  while (alive() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive());
}

TEST(Process, ProviderSecretsCanBeLeftOut) {
  testing::ScopedEnv key("ANTHROPIC_API_KEY", "sk-ant");
  testing::ScopedEnv copy("ZADORUZA_FALLBACK_OPENAI", "sk-copy");
  testing::ScopedEnv plain("VELTO_PLAIN", "kept");
  std::vector<std::string> argv = {"sh", "-c", "echo ${ANTHROPIC_API_KEY:-none} ${ZADORUZA_FALLBACK_OPENAI:-none} $VELTO_PLAIN"};
  auto scrubbed = run({.argv = argv, .without_provider_secrets = true});
  ASSERT_TRUE(scrubbed);
  EXPECT_EQ(scrubbed->out, "none none kept\n");
  // The second run with the same argv proves that the variables were there to be inherited.
  auto inherited = run({.argv = argv});
  ASSERT_TRUE(inherited);
  EXPECT_EQ(inherited->out, "sk-ant sk-copy kept\n");
}

}  // namespace
}  // namespace velto::process
