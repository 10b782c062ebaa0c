/*
 * Runs the start and cancel commands of two assistant families against a fake program and checks
 * the events that come back. One fixture serves both, with a Family holding the names and texts
 * that differ. The prompt tells the fake what to do, the recorder collects events as they arrive,
 * and helpers filter them by event name and session. Sessions run in the background, so a test
 * that looks at their output first waits for a certain line or for the exit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/app_state.hpp"
#include "fakes/fake_assistant.hpp"
#include "support/event_recorder.hpp"
#include "support/process_table.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::call;

// What sets one family apart: its command and event names, the environment variable that names the
// program, the text of its started line and the arguments expected ahead of the prompt.
struct Family {
  std::string name;
  std::string start;
  std::string cancel;
  std::string event;
  std::string variable;
  std::string started;
  std::vector<std::string> args_before_prompt;
};

const Family kClaude{"claude",
                     "claude_session_start",
                     "claude_session_cancel",
                     "claude-session-event",
                     "ZADORUZA_CLAUDE_CLI",
                     "claude session started",
                     {"--print", "--output-format", "stream-json", "--verbose"}};
const Family kAgy{"agy",
                  "antigravity_session_start",
                  "antigravity_session_cancel",
                  "antigravity-session-event",
                  "ZADORUZA_AGY_CLI",
                  "antigravity session started",
                  {"--print"}};

// googletest finds this overload by argument-dependent lookup and prints the name when a case
// fails, instead of the raw bytes of the struct.
void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

// Builds the expected text of a synthetic line. It is compared as a string, so key order matters;
// nlohmann's default object dumps its keys sorted, here message, subtype, type.
std::string bridge(const std::string& subtype, const std::string& message) {
  return json{{"message", message}, {"subtype", subtype}, {"type", "bridge"}}.dump();
}

class SessionTest : public ::testing::TestWithParam<Family> {
 protected:
  // Members are built in the order of declaration. The home comes first because the fake program
  // and the pid file lie under it, and the environment variables come last because they need those
  // paths.
  testing::TempHome home;
  App app;
  testing::EventRecorder recorder{app};
  std::filesystem::path fake = testing::write_fake_assistant(home.root() / "bin");
  std::filesystem::path pid_file = home.root() / "grandchildren";
  testing::ScopedEnv program{GetParam().variable, fake.string()};
  testing::ScopedEnv pids{"FAKE_ASSISTANT_PIDS", pid_file.string()};

  void SetUp() override { register_managed_states(app); }

  testing::Reply start(const std::string& id, const std::string& prompt, json extra = json::object()) {
    json payload = {{"sessionId", id}, {"prompt", prompt}};
    // Fields in extra win over the two above when the keys are equal.
    payload.update(extra);
    return call(app, GetParam().start, payload);
  }

  // (line, synthetic) of one session, in arrival order.
  std::vector<std::pair<std::string, bool>> lines(const std::string& id) const {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& event : recorder.named(GetParam().event)) {
      if (event.payload["sessionId"] == id) out.emplace_back(event.payload["line"], event.payload["synthetic"]);
    }
    return out;
  }

  bool has_line(const std::string& id, const std::string& line) const {
    for (const auto& [text, synthetic] : lines(id)) {
      if (text == line) return true;
    }
    return false;
  }

  bool wait_line(const std::string& id, const std::string& line) {
    return recorder.wait_until([&](const auto&) { return has_line(id, line); });
  }

  // The session's own last line is its exit; standard error may still arrive after it. A new
  // session under a reused identifier passes the lines of the earlier one (`first` onwards).
  bool wait_exit(const std::string& id, size_t first = 0) {
    return recorder.wait_until([&](const auto&) {
      auto all = lines(id);
      for (size_t i = all.size(); i > first; --i) {
        const std::string& line = all[i - 1].first;
        if (line.find(R"("subtype":"stderr")") != std::string::npos) continue;
        return line.find(R"("subtype":"exit")") != std::string::npos;
      }
      return false;
    });
  }

  // Finds out whether an identifier is free by starting a session under it, up to 500 times with
  // 10 ms pauses while the start is refused. The start that succeeds is a real session, so its
  // exit is awaited too.
  bool wait_unregistered(const std::string& id) {
    for (int i = 0; i < 500; ++i) {
      // Counted before the start, as lines of the new session may arrive before the call returns.
      size_t earlier = lines(id).size();
      if (call(app, GetParam().start, {{"sessionId", id}, {"prompt", "exit:0"}}).ok) return wait_exit(id, earlier);
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::vector<std::string> stdout_lines(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& [text, synthetic] : lines(id)) {
      if (!synthetic) out.push_back(text);
    }
    return out;
  }
};

TEST_P(SessionTest, StreamsLinesInOrderWithBridgeLinesAroundThem) {
  const Family& family = GetParam();
  auto reply = start("s1", "chatty", {{"includePartial", true}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_TRUE(reply.value.is_null());
  ASSERT_TRUE(wait_exit("s1"));

  std::vector<std::string> expected_stdout = {"arg[0]=" + fake.string()};
  auto args = family.args_before_prompt;
  // The includePartial option is expected to add an argument for this family alone.
  if (family.name == "claude") args.push_back("--include-partial-messages");
  args.push_back("chatty");
  // The fake prints its own path as arg[0], so args[0] appears as arg[1].
  for (size_t i = 0; i < args.size(); ++i) expected_stdout.push_back("arg[" + std::to_string(i + 1) + "]=" + args[i]);
  // Blank lines vanish, leading blanks stay, bad bytes become U+FFFD and CRLF loses its CR.
  for (std::string line : {"  leading blanks", "bad:\xEF\xBF\xBD:end", "crlf", "tail"}) expected_stdout.push_back(line);
  EXPECT_EQ(stdout_lines("s1"), expected_stdout);

  std::vector<std::string> bridge_lines;
  for (const auto& [text, synthetic] : lines("s1")) {
    if (synthetic) bridge_lines.push_back(text);
  }
  std::vector<std::string> expected_bridge = {bridge("started", family.started), bridge("stderr", "warn: one"),
                                              bridge("stderr", R"(say "hi" \ there)"), bridge("exit", "session ended")};
  // Standard error interleaves freely, even around "started" and "exit"; the session's own
  // lines keep their places.
  ASSERT_TRUE(wait_line("s1", bridge("stderr", R"(say "hi" \ there)")));
  std::vector<std::string> own;
  for (const auto& [text, synthetic] : lines("s1")) {
    if (text.find(R"("subtype":"stderr")") == std::string::npos) own.push_back(text);
  }
  EXPECT_EQ(own.front(), expected_bridge.front());
  EXPECT_EQ(own.back(), expected_bridge.back());
  bridge_lines.clear();
  for (const auto& [text, synthetic] : lines("s1")) {
    if (synthetic) bridge_lines.push_back(text);
  }
  // Standard error lines have no fixed place among the others, so both lists are sorted before
  // they are compared.
  std::sort(bridge_lines.begin(), bridge_lines.end());
  std::sort(expected_bridge.begin(), expected_bridge.end());
  EXPECT_EQ(bridge_lines, expected_bridge);
  // The serialised payload must open with sessionId, although sorted keys would put line first.
  // The expected prefix is 14 characters long.
  EXPECT_EQ(recorder.named(family.event).front().payload.dump().substr(0, 14), R"({"sessionId":")");
  EXPECT_TRUE(testing::no_zombies_within());
}

TEST_P(SessionTest, ExitTextsCarryTheCodeOrTheSignal) {
  // The prompt serves as the session identifier too. Exit 143 stands for SIGTERM, 128 + 15.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"exit:0", "session ended"}, {"exit:2", "session ended (exit 2)"}, {"signal", "session ended (exit 143)"}};
  for (const auto& [prompt, message] : cases) {
    ASSERT_TRUE(start(prompt, prompt).ok);
    ASSERT_TRUE(wait_exit(prompt));
    EXPECT_EQ(lines(prompt).back().first, bridge("exit", message)) << prompt;
  }
  EXPECT_TRUE(testing::no_zombies_within());
}

TEST_P(SessionTest, CancelKillsTheProcessGroupAndReportsExitOne) {
  const Family& family = GetParam();
  ASSERT_TRUE(start("c", "sleep").ok);
  // Cancelling sooner could reach the session before the program is up.
  ASSERT_TRUE(wait_line("c", "sleeping"));
  auto cancelled = call(app, family.cancel, {{"sessionId", "c"}});
  ASSERT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
  ASSERT_TRUE(wait_exit("c"));
  auto all = lines("c");
  ASSERT_GE(all.size(), 3u);
  // A cancelled session reports a fixed exit 1 and not a signal code such as 143, with the
  // cancelled line directly before it.
  EXPECT_EQ(all[all.size() - 2].first, bridge("cancelled", "session cancelled"));
  EXPECT_EQ(all.back().first, bridge("exit", "session ended (exit 1)"));

  // The grandchild was in the session's process group.
  pid_t grandchild = std::stoi(testing::read_text(pid_file));
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string text;
    std::getline(stat, text);
    // Gone means no stat text, or state Z: a zombie is dead and merely waits to be reaped. The
    // state letter stands two characters past the last closing parenthesis.
    gone = text.empty() || text.substr(text.rfind(')') + 2, 1) == "Z";
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the session's grandchild survived the cancel";

  // Cancelling again, or an unknown session, changes nothing; the identifier is free again.
  size_t before = recorder.events().size();
  EXPECT_TRUE(call(app, family.cancel, {{"sessionId", "c"}}).ok);
  EXPECT_TRUE(call(app, family.cancel, {{"sessionId", "nobody"}}).ok);
  // Gives stray events time to arrive; without the pause an unchanged count would prove little.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.events().size(), before);
  EXPECT_TRUE(wait_unregistered("c"));
  EXPECT_TRUE(testing::no_zombies_within());
}

TEST_P(SessionTest, CancelStillWorksAfterTheProgramClosedItsOutput) {
  ASSERT_TRUE(start("quiet", "close-stdout").ok);
  ASSERT_TRUE(wait_line("quiet", bridge("started", GetParam().started)));
  std::this_thread::sleep_for(200ms);  // output closed; the session now waits for the exit
  ASSERT_TRUE(call(app, GetParam().cancel, {{"sessionId", "quiet"}}).ok);
  ASSERT_TRUE(wait_exit("quiet"));
  auto all = lines("quiet");
  EXPECT_EQ(all[all.size() - 2].first, bridge("cancelled", "session cancelled"));
  EXPECT_EQ(all.back().first, bridge("exit", "session ended (exit 1)"));
  EXPECT_TRUE(testing::no_zombies_within());
}

TEST_P(SessionTest, RefusalsAndStartFailures) {
  const Family& family = GetParam();
  auto blank = start(" \t", "x");
  EXPECT_EQ(blank.error(), "session id required");

  // Session a keeps running through the next steps, so the clash of identifiers is real. It is
  // cancelled near the end.
  ASSERT_TRUE(start("a", "sleep").ok);
  EXPECT_EQ(start("a", "exit:0").error(), "session a is already running");
  ASSERT_TRUE(start(" a", "exit:0").ok);  // a different identifier
  ASSERT_TRUE(wait_exit(" a"));

  auto missing_folder = home.root() / "gone";
  auto no_cwd = start("nocwd", "x", {{"cwd", missing_folder.string()}});
  // The missing working folder surfaces as the system's error for a missing file, in a message
  // that names the program and not the folder. The same text is returned to the caller and sent as
  // the session's sole line.
  std::string expected = "could not start `" + fake.string() + "`: No such file or directory (os error 2) (installed + on PATH?)";
  EXPECT_EQ(no_cwd.error(), expected);
  EXPECT_EQ(lines("nocwd"), (std::vector<std::pair<std::string, bool>>{{bridge("spawn_error", expected), true}}));

  // A blank working folder is ignored; a blank program variable means the default name.
  ASSERT_TRUE(start("blankcwd", "exit:0", {{"cwd", "  "}}).ok);
  ASSERT_TRUE(wait_exit("blankcwd"));
  testing::ScopedEnv blank_program(family.variable, "   ");
  // With PATH pointing at a folder without programs the default name cannot be found, and the
  // error shows which name was tried.
  testing::ScopedEnv empty_path("PATH", (home.root() / "empty").string());
  EXPECT_EQ(start("default", "x").error(),
            "could not start `" + family.name + "`: No such file or directory (os error 2) (installed + on PATH?)");

  ASSERT_TRUE(call(app, family.cancel, {{"sessionId", "a"}}).ok);
  ASSERT_TRUE(wait_exit("a"));
  // After a failed start the identifier is free at once.
  testing::ScopedEnv real_program(family.variable, fake.string());
  ASSERT_TRUE(start("nocwd", "exit:0").ok);
  ASSERT_TRUE(wait_exit("nocwd"));
  EXPECT_TRUE(testing::no_zombies_within());
}

// The family name becomes part of the test name, so it may hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Families, SessionTest, ::testing::Values(kClaude, kAgy),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velto
