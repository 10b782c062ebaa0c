/*
 * Runs real shell commands through the run_command tool, run_shell_command and run_verify_command,
 * and compares the exact text they return. Tests about stopping a command have the shell write a
 * background child's process id to a file, then poll /proc until that process is gone, since
 * killing the shell alone would leave the child running. The long sleeps never have to finish: a
 * time limit, a cancel or the shell's own exit ends them first.
 */
#include "agent/command_tools.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tool_fixture.hpp"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CommandTools : public ToolFixture {
 protected:
  // Whether a process id still names a live process (a zombie no longer counts).
  static bool alive(pid_t pid) {
    // The line reads "123 (sh) Z 1 ...". The name in parentheses may itself contain a ')', so the
    // search starts from the end; the state letter is two places after the last one, here index 9
    // after index 7. A killed process stays listed as Z until its parent collects it.
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }
  // Polls because a killed process may take a moment to disappear after the call has returned.
  static bool gone_within(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // The shell creates the file before echo writes to it, so the number counts as complete when its
  // newline is there. Returns -1 after 20 seconds; callers check for that because alive would
  // report such an id as gone.
  pid_t pid_in(const std::string& file) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string text;
    while ((text = get(file)).empty() || text.back() != '\n') {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return static_cast<pid_t>(std::stol(text));
  }
};

struct CommandCase {
  const char* command;
  std::string result;
};

TEST_F(CommandTools, ReportsOutputStandardErrorAndExitCode) {
  put("present.txt", "");
  // Standard output comes first, then a [stderr] part unless it is blank, then the exit line after
  // an added newline. A byte that is not UTF-8 becomes the replacement character. Death by signal
  // 9 is reported as 128 + 9 = 137, and exit 300 wraps to 300 - 256 = 44.
  const CommandCase cases[] = {
      {"echo hi", "hi\n\n[exit 0]"},
      {"echo out; echo err >&2; exit 3", "out\n\n[stderr]\nerr\n\n[exit 3]"},
      {"echo '  ' >&2; exit 1", "\n[exit 1]"},
      {"ls", "present.txt\n\n[exit 0]"},
      {"cat; echo \"stdin closed\"", "stdin closed\n\n[exit 0]"},
      {"printf 'caf\\351\\n'", "caf\xEF\xBF\xBD\n\n[exit 0]"},
      {"kill -KILL $$", "\n[exit 137]"},
      {"exit 300", "\n[exit 44]"},
  };
  for (const auto& c : cases) EXPECT_EQ(run("run_command", {{"command", c.command}}), c.result) << c.command;
  // The length is given because construction from a plain literal would stop at the NUL: 6
  // characters, the NUL and 8 more make 15.
  EXPECT_EQ(run("run_command", {{"command", std::string("echo a\0; echo b", 15)}}),
            "[failed to spawn: the command contains a NUL byte]");
  EXPECT_EQ(run("run_command", {{"command", 5}}), "\n[exit 0]");
}

TEST_F(CommandTools, ChildrenDoNotSeeTheProviderKeys) {
  ScopedEnv key("OPENAI_API_KEY", "sk-live-secret");
  ScopedEnv fallback("ZADORUZA_FALLBACK_GROQ", "gsk-secret");
  ScopedEnv master("VELTO_IDE_MASTER_KEY", "master-secret");
  ScopedEnv other("VELTO_TEST_ORDINARY", "visible");
  auto leaks = [](const std::string& out) {
    for (const char* secret : {"sk-live-secret", "gsk-secret", "master-secret"}) {
      if (out.find(secret) != std::string::npos) return true;
    }
    return false;
  };
  std::string out = run("run_command", {{"command", "env"}});
  EXPECT_FALSE(leaks(out)) << out;
  // Shows that env really printed the environment; otherwise a command without output would pass
  // the leak checks.
  EXPECT_NE(out.find("VELTO_TEST_ORDINARY=visible"), std::string::npos);
  auto verify = run_verify_command(workspace, "env");
  EXPECT_TRUE(verify.passed);
  EXPECT_FALSE(leaks(verify.output));
}

TEST_F(CommandTools, TimeOutKillsTheWholeGroup) {
  // The grandchild would outlive a kill of the shell alone.
  std::string result = run_shell_command(workspace, "sleep 300 & echo $! > bg.pid; sleep 300", 2s, nullptr);
  EXPECT_EQ(result, "[timed out after 2s]");
  // On a machine too busy to start the shell within the limit nothing was left to kill.
  std::string written = get("bg.pid");
  if (!written.empty() && written.back() == '\n') {
    EXPECT_TRUE(gone_within(std::stoi(written), 20s));
  }
}

TEST_F(CommandTools, ABackgroundProcessHoldingThePipeDoesNotHoldTheCall) {
  // The shell ends at once; its background child keeps standard output open. The call
  // answers with the shell's exit and the child is ended with the group.
  auto started = std::chrono::steady_clock::now();
  std::string result = run("run_command", {{"command", "sleep 300 & echo $! > bg.pid; echo done"}});
  EXPECT_EQ(result, "done\n\n[exit 0]");
  // Far below the 300 seconds of the sleep, yet wide enough for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100s);
  pid_t background = pid_in("bg.pid");
  ASSERT_GT(background, 0);
  EXPECT_TRUE(gone_within(background, 20s));

  // One that closed its streams dies with the group too.
  run("run_command", {{"command", "sleep 300 >/dev/null 2>&1 & echo $! > quiet.pid"}});
  pid_t quiet = pid_in("quiet.pid");
  ASSERT_GT(quiet, 0);
  EXPECT_TRUE(gone_within(quiet, 20s));
}

TEST_F(CommandTools, CancellingTheRunKillsTheCommand) {
  // The token must exist before the thread starts, as the thread dereferences it. Waiting for the
  // pid file makes the cancel hit a running command rather than one not yet started.
  context.cancel = CancellationToken::make();
  std::thread canceller([&] {
    pid_in("started.pid");
    context.cancel->cancel();
  });
  std::string result = run("run_command", {{"command", "sleep 300 & echo $! > started.pid; wait"}});
  canceller.join();
  EXPECT_EQ(result, "[cancelled]");
  EXPECT_TRUE(gone_within(pid_in("started.pid"), 20s));
  // The token stays cancelled, so a new command given the same token fails as well.
  EXPECT_FALSE(run_verify_command(workspace, "sleep 300", context.cancel).passed);
}

TEST_F(CommandTools, HugeOutputIsCutAndTheExitStillReported) {
  // 50 MB through the pipe: read to the end, kept only as far as the result shows.
  std::string result = run("run_command", {{"command", "head -c 50000000 /dev/zero | tr '\\0' x; exit 4"}});
  // The limit covers the assembled text, so output that fills it pushes the exit line out and the
  // truncation mark comes last.
  EXPECT_EQ(result, std::string(16000, 'x') + "\n[...truncated]");
  std::string tail = run("run_command", {{"command", "head -c 50000000 /dev/zero >&2; echo fine"}});
  EXPECT_EQ(tail.substr(0, 15), "fine\n\n[stderr]\n");
  // The 16000 kept characters include the 15 of the opening checked above; the 15 added here are
  // the length of the truncation mark with its newline.
  EXPECT_EQ(tail.size(), 16000u + 15u);
}

TEST_F(CommandTools, VerifyCommandReportsPassAndOutputWithoutExitLine) {
  auto passed = run_verify_command(workspace, "echo clean");
  EXPECT_TRUE(passed.passed);
  EXPECT_EQ(passed.output, "clean\n");
  auto failed = run_verify_command(workspace, "echo 'src/a.rs:3: error'; echo warn >&2; exit 2");
  EXPECT_FALSE(failed.passed);
  // Same layout as run_command but without the exit line; the status is carried by the passed
  // flag.
  EXPECT_EQ(failed.output, "src/a.rs:3: error\n\n[stderr]\nwarn\n");
  auto slow = run_verify_command(workspace, "sleep 300", 1s, nullptr);
  EXPECT_FALSE(slow.passed);
  EXPECT_EQ(slow.output, "[verify timed out after 1s]");
  auto nowhere = run_verify_command(workspace / "missing", "true");
  EXPECT_FALSE(nowhere.passed);
  EXPECT_EQ(nowhere.output, "[verify failed to spawn: No such file or directory (os error 2)]");
  // A missing working directory prevents the start, so both entry points report the system error
  // under their own label instead of an exit code.
  context.workspace = workspace / "missing";
  EXPECT_EQ(run("run_command", {{"command", "true"}}), "[failed to spawn: No such file or directory (os error 2)]");
}

}  // namespace
}  // namespace velto::testing
