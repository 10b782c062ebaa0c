/*
 * Runs the terminal commands against real child programs on a pseudo-terminal and checks the
 * events that come back. Requests go in through `call`, while output and exits arrive later as
 * `term-output` and `term-exit` events, so the tests wait for an event before they assert on its
 * effects. TerminalTest records the events through `recorder`; PaneFlowControlTest puts SlowPage
 * in the event sink instead, which keeps output counted in the backlog until the test lets go of
 * it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <set>

#include "app/app_state.hpp"
#include "app/event_backlog.hpp"
#include "pty/pty_pane.hpp"
#include "support/event_recorder.hpp"
#include "support/process_table.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::call;

class TerminalTest : public ::testing::Test {
 protected:
  // Declaration order matters: `home` is built before `app` and outlives it, and `recorder` takes
  // a reference to `app`, so it must come after it.
  testing::TempHome home;
  App app;
  testing::EventRecorder recorder{app};
  // Ids whose spawn succeeded. A reused id is stored once, so TearDown kills it once.
  std::set<std::string> spawned;

  void SetUp() override { register_managed_states(app); }

  void TearDown() override {
    // Panes that are already gone can be killed again, because `term_kill` succeeds for an unknown
    // id. All kills go out before the first wait, so the panes wind down side by side.
    for (const auto& pane : spawned) call(app, "term_kill", {{"paneId", pane}});
    // Every reader must have finished with the app before it goes away.
    for (const auto& pane : spawned) EXPECT_TRUE(wait_exit(pane)) << pane;
  }

  // `extra` replaces whole top-level members, so an `env` given there takes the place of the empty
  // one instead of being merged into it. The reply is returned unchecked so that the caller
  // decides whether a failure ends the test.
  testing::Reply spawn(const std::string& pane, const std::string& cli, json args, json extra = json::object()) {
    json payload = {{"paneId", pane}, {"cli", cli}, {"args", std::move(args)}, {"env", json::object()}};
    payload.update(extra);
    auto reply = call(app, "term_spawn", payload);
    if (reply.ok) spawned.insert(pane);
    return reply;
  }

  // Joins the pane's chunks in arrival order, because one piece of text may be spread over several
  // events.
  std::string output(const std::string& pane) const {
    std::string out;
    for (const auto& event : recorder.named("term-output")) {
      if (event.payload["paneId"] == pane) out += event.payload["data"].get<std::string>();
    }
    return out;
  }

  size_t exits(const std::string& pane) const {
    size_t n = 0;
    for (const auto& event : recorder.named("term-exit")) n += event.payload["paneId"] == pane;
    return n;
  }

  // The joined output is rebuilt for each check, so a needle split between two events is still
  // found.
  bool wait_output(const std::string& pane, const std::string& needle) {
    return recorder.wait_until([&](const auto&) { return output(pane).find(needle) != std::string::npos; });
  }

  // `count` is the total since the fixture started, not since the last call, so a reused pane id
  // needs a higher number each time.
  bool wait_exit(const std::string& pane, size_t count = 1) {
    return recorder.wait_until([&](const auto&) { return exits(pane) >= count; });
  }

  size_t pane_count() {
    auto state = app.states().get<AppState>();
    std::lock_guard guard(*state->terminals_lock);
    return state->terminals->size();
  }

  void type(const std::string& pane, const std::string& data) {
    auto reply = call(app, "term_input", {{"paneId", pane}, {"data", data}});
    // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
    ASSERT_TRUE(reply.ok) << reply.error();
  }
};

TEST_F(TerminalTest, ForwardsOutputLossilyAndEndsWithExactlyOneExit) {
  // Invalid bytes, and a character the program never finished, become U+FFFD.
  auto reply = spawn("p1", "/bin/sh", {"-c", "printf 'hello\\n'; printf 'bad:\\377:end'; printf ' cut:\\346\\235'"});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_TRUE(reply.value.is_null());
  ASSERT_TRUE(wait_exit("p1"));
  // The program writes a bare newline; the terminal's output processing adds the carriage return.
  EXPECT_NE(output("p1").find("hello\r\n"), std::string::npos);
  // `\377` is the byte FF, which is never valid in UTF-8. `\346\235` is E6 9D, the first two bytes
  // of a three-byte character, and it can only be known as unfinished once the output ends.
  EXPECT_NE(output("p1").find("bad:\xEF\xBF\xBD:end cut:\xEF\xBF\xBD"), std::string::npos) << output("p1");

  auto events = recorder.events();
  // The exit must come last, after the replacement for the cut character has been sent.
  EXPECT_EQ(events.back().name, "term-exit");
  EXPECT_EQ(events.back().payload.dump(), R"({"paneId":"p1"})");
  EXPECT_EQ(events.front().payload.begin().key(), "data");  // members in byte order
  // Leaves time for a second exit event to show up, which the count right after the first one
  // would miss. The pane ended by itself, so its table entry has to go without a `term_kill`.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(exits("p1"), 1u);
  EXPECT_EQ(pane_count(), 0u);
  EXPECT_TRUE(testing::no_zombies_within());
}

TEST_F(TerminalTest, CharactersCutByReadBoundariesArriveWhole) {
  // Three-byte characters written in chunks that no read boundary respects.
  const std::string script = "import sys\nfor i in range(200): sys.stdout.write(\"\u6771\u4eac\u2713\" * 300); sys.stdout.flush()";
  // Each write is 300 * 3 characters of 3 bytes, 2700 bytes, and 200 writes make 540000. A buffer
  // whose size is a power of two is no multiple of 3, so full reads end inside characters. No
  // newline is written, so the terminal adds no bytes.
  ASSERT_TRUE(spawn("cjk", "python3", {"-c", script}).ok);
  ASSERT_TRUE(wait_exit("cjk"));
  std::string expected;
  for (int i = 0; i < 200 * 300; ++i) expected += "\xE6\x9D\xB1\xE4\xBA\xAC\xE2\x9C\x93";  // 東京✓
  std::string got = output("cjk");
  EXPECT_EQ(got.find("\xEF\xBF\xBD"), std::string::npos) << "a character was cut";
  // Compared with `==` inside EXPECT_TRUE so that a failure prints two sizes instead of two
  // half-megabyte strings.
  EXPECT_TRUE(got == expected) << got.size() << " bytes instead of " << expected.size();
}

TEST_F(TerminalTest, InteractiveShellTakesInputResizeEnvironmentAndKill) {
  // This folder is never created, so the `$PWD` check below shows that the pane falls back to the
  // home folder.
  auto missing = home.root() / "no-such-folder";
  auto reply = spawn("sh", "bash", {"--norc", "--noprofile", "-i"},
                     {{"cwd", missing.string()}, {"env", {{"VELTO_PANE_VAR", "from env"}}}});
  ASSERT_TRUE(reply.ok) << reply.error();

  // Input is written exactly: the carriage return is the Enter key.
  type("sh", "echo \"[$((6*7))]\"\r");
  // The terminal echoes the typed line, but that holds `$((6*7))`, so `[42]` can only come from
  // the shell having run it.
  ASSERT_TRUE(wait_output("sh", "[42]"));
  type("sh", "echo \"<$PWD|$VELTO_PANE_VAR|$TERM|$PROMPT>\"\r");
  // `$E` and `$P` stay literal because the shell does not expand the result of an expansion again.
  std::string expected = "<" + home.root().string() + "|from env|xterm-256color|$E[36m(Jailed PTY)$E[0m $P$G >";
  ASSERT_TRUE(wait_output("sh", expected)) << output("sh");
  ASSERT_TRUE(call(app, "term_resize", {{"paneId", "sh"}, {"rows", 40}, {"cols", 132}}).ok);
  type("sh", "echo \"size=$(stty size)\"\r");
  // `stty size` prints rows before columns, and the echoed command line does not contain the
  // numbers.
  ASSERT_TRUE(wait_output("sh", "size=40 132"));

  // A background job is in the pane's process group, so the kill ends it too.
  type("sh", "sleep 300 & echo \"bg=$!\"\r");
  ASSERT_TRUE(wait_output("sh", "bg="));
  ASSERT_TRUE(call(app, "term_kill", {{"paneId", "sh"}}).ok);
  // Checked before waiting for the exit: the pane must have left the table by the time `term_kill`
  // returns.
  EXPECT_EQ(pane_count(), 0u);
  ASSERT_TRUE(wait_exit("sh"));
  EXPECT_TRUE(testing::no_children_within()) << "a pane's process outlived its kill";
}

TEST_F(TerminalTest, BadRequestsGetTheirTexts) {
  ASSERT_TRUE(spawn("busy", "sleep", {"30"}).ok);
  struct Case {
    std::string command;
    json payload;
    std::string error;
  };
  // Spawn errors carry the system's own text: 2 for a program that is not there, 13 for a folder,
  // which cannot be executed. The id ` busy` with a leading space shows that ids are matched
  // exactly and not trimmed, hence the two spaces in its error.
  const std::vector<Case> cases = {
      {"term_spawn", {{"paneId", "busy"}, {"cli", "sleep"}, {"args", {"1"}}, {"env", json::object()}},
       "pane busy is already running"},
      {"term_spawn", {{"paneId", "x"}, {"cli", "velto-no-such-program"}, {"args", json::array()}, {"env", json::object()}},
       "could not start velto-no-such-program: No such file or directory (os error 2) (installed + on PATH?)"},
      {"term_spawn", {{"paneId", "x"}, {"cli", "./no/such/tool"}, {"args", json::array()}, {"env", json::object()}},
       "could not start ./no/such/tool: No such file or directory (os error 2) (installed + on PATH?)"},
      {"term_spawn", {{"paneId", "x"}, {"cli", "/tmp"}, {"args", json::array()}, {"env", json::object()}},
       "could not start /tmp: Permission denied (os error 13) (installed + on PATH?)"},
      {"term_input", {{"paneId", "nope"}, {"data", "x"}}, "pane nope not found"},
      {"term_input", {{"paneId", " busy"}, {"data", "x"}}, "pane  busy not found"},
      {"term_resize", {{"paneId", "nope"}, {"rows", 1}, {"cols", 1}}, "pane nope not found"},
  };
  for (const auto& c : cases) {
    auto reply = call(app, c.command, c.payload);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.error(), c.error);
  }
  // An empty `env` is accepted elsewhere in these tests, but leaving the member out is an error
  // that must name it.
  auto no_env = call(app, "term_spawn", {{"paneId", "y"}, {"cli", "sleep"}, {"args", json::array()}});
  EXPECT_FALSE(no_env.ok);
  EXPECT_NE(no_env.error().find("env"), std::string::npos);
  auto kill_missing = call(app, "term_kill", {{"paneId", "nope"}});
  EXPECT_TRUE(kill_missing.ok);
  EXPECT_TRUE(kill_missing.value.is_null());
  // Only `busy` is left: a refused spawn leaves no table entry, and it sends no exit event either.
  EXPECT_EQ(pane_count(), 1u);
  EXPECT_TRUE(exits("x") == 0 && exits("y") == 0);
}

TEST_F(TerminalTest, HugeInputNeitherBlocksNorLosesBytes) {
  // A pane whose program never reads: its input backs up, yet every command stays free.
  ASSERT_TRUE(spawn("stuck", "sleep", {"60"}).ok);
  auto started = std::chrono::steady_clock::now();
  type("stuck", std::string(8 << 20, 'x'));
  // The program sleeps for 60 seconds, so a write that waited for it to read or end would go well
  // past this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  ASSERT_TRUE(spawn("counter", "/bin/sh", {"-c", "stty raw -echo; echo ready; head -c 3000000 | wc -c"}).ok);
  // Raw mode must be on before the input is sent. In line mode the terminal would hold back text
  // that has no newline, and echo would send it all back as output.
  ASSERT_TRUE(wait_output("counter", "ready"));
  type("counter", std::string(3000000, 'y'));
  // `head` passes on exactly 3000000 bytes, so a single lost byte would leave it waiting and this
  // count would never be printed.
  ASSERT_TRUE(wait_output("counter", "3000000"));
  ASSERT_TRUE(wait_exit("counter"));

  ASSERT_TRUE(call(app, "term_kill", {{"paneId", "stuck"}}).ok);
  ASSERT_TRUE(wait_exit("stuck"));
  EXPECT_TRUE(testing::no_children_within());
}

TEST_F(TerminalTest, ReusedPaneIdIsNeverRemovedByTheOldReader) {
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(spawn("again", "bash", {"--norc", "--noprofile", "-i"}).ok);
    ASSERT_TRUE(call(app, "term_kill", {{"paneId", "again"}}).ok);
    // Spawned at once, usually while the killed pane's reader is still winding down.
    ASSERT_TRUE(spawn("again", "sleep", {"30"}).ok);
    // Each round adds two exits, one per spawn. Round 0 waits for 1 and then 2, round 4 for 9 and
    // then 10.
    ASSERT_TRUE(wait_exit("again", 2 * round + 1));
    // Gives the first pane's reader time for a late clean-up; the input below must still find the
    // second pane under the same id.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(call(app, "term_input", {{"paneId", "again"}, {"data", "still here"}}).ok) << round;
    EXPECT_EQ(pane_count(), 1u);
    ASSERT_TRUE(call(app, "term_kill", {{"paneId", "again"}}).ok);
    ASSERT_TRUE(wait_exit("again", 2 * round + 2));
  }
  EXPECT_TRUE(testing::no_zombies_within());
}

// A window whose page runs events only when told to: it holds each event's backlog ticket
// the way the shell does until the page has run it.
class SlowPage {
 public:
  explicit SlowPage(App& app) : app_(app) {
    app.set_event_sink([this](const std::string& name, const ordered_json& payload) {
      std::lock_guard guard(lock_);
      // The pane reads only while the backlog is within its limit, so no output may
      // arrive while more than that is held.
      if (name == "term-output" && event_backlog(app_).bytes() > kPaneBacklogLimit) ++over_limit_;
      // The ticket is taken after the check above, so a chunk is not counted against itself. One
      // chunk may carry the backlog past the limit; only a further one arriving after that counts
      // as over.
      if (name == "term-output") {
        const auto& data = payload["data"].get_ref<const std::string&>();
        text_ += data;
        if (holding_) held_.push_back(event_backlog(app_).hold(data.size()));
      }
      if (name == "term-exit") ++exits_;
      changed_.notify_all();
    });
  }
  // The sink captures `this`, so it must be taken out while `app_` still exists. The fixture
  // ensures that by declaring `page` after `app`.
  ~SlowPage() { app_.set_event_sink(nullptr); }

  // The page catches up and from now on keeps up.
  void catch_up() {
    std::lock_guard guard(lock_);
    // The flag and the tickets change under the lock the sink uses, so no chunk can add a ticket
    // once the queue is emptied.
    holding_ = false;
    held_.clear();
  }

  // `ready` runs with `lock_` held, so it must not call `text()`, which takes the same
  // non-recursive mutex. On timeout the result is the predicate's last value, so false means the
  // condition did not hold by the deadline.
  bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30s) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, ready);
  }
  // Output and exits under the lock, for wait_until's predicate.
  size_t received() const { return text_.size(); }
  size_t exits() const { return exits_; }
  size_t over_limit() const { return over_limit_; }
  std::string text() {
    std::lock_guard guard(lock_);
    return text_;
  }

 private:
  App& app_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string text_;
  std::deque<EventBacklog::Ticket> held_;
  bool holding_ = true;
  size_t exits_ = 0;
  size_t over_limit_ = 0;
};

// No teardown kills panes here, so each test has to bring its own pane to its exit before it
// returns.
class PaneFlowControlTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  SlowPage page{app};

  void SetUp() override { register_managed_states(app); }

  // Starts a pane writing `bytes` letters as fast as it can.
  void flood(const std::string& pane, size_t bytes) {
    // `tr` turns the zero bytes into letters. Without newlines the terminal inserts no carriage
    // returns, so the bytes received equal `bytes`.
    std::string command = "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' a";
    auto reply = call(app, "term_spawn", {{"paneId", pane}, {"cli", "bash"}, {"args", {"-c", command}}, {"env", json::object()}});
    ASSERT_TRUE(reply.ok) << reply.error();
  }
};

TEST_F(PaneFlowControlTest, StopsReadingWhileThePageIsBehindAndLosesNothing) {
  // Three times the limit, so the program cannot finish writing while the page holds everything it
  // gets.
  constexpr size_t kTotal = 3 * kPaneBacklogLimit;
  flood("flood", kTotal);
  ASSERT_TRUE(page.wait_until([&] { return page.received() >= kPaneBacklogLimit; }));
  // Held up: the program is not read on, however long it waits.
  EXPECT_FALSE(page.wait_until([&] { return page.over_limit() > 0 || page.exits() > 0; }, 2s))
      << "read on while the page was behind";
  EXPECT_LT(page.text().size(), kTotal);

  page.catch_up();
  ASSERT_TRUE(page.wait_until([&] { return page.exits() == 1; }));
  std::string text = page.text();
  EXPECT_EQ(text.size(), kTotal);
  EXPECT_EQ(text.find_first_not_of('a'), std::string::npos);
  EXPECT_EQ(page.over_limit(), 0u);
}

TEST_F(PaneFlowControlTest, APaneHeldUpByItsPageStillEndsWhenKilled) {
  flood("held", 3 * kPaneBacklogLimit);
  ASSERT_TRUE(page.wait_until([&] { return page.received() >= kPaneBacklogLimit; }));
  // `catch_up` is not called, so the tickets stay held and the kill alone has to end the waiting
  // reader.
  ASSERT_TRUE(call(app, "term_kill", {{"paneId", "held"}}).ok);
  ASSERT_TRUE(page.wait_until([&] { return page.exits() == 1; }));
  EXPECT_TRUE(testing::no_children_within());
}

}  // namespace
}  // namespace velto
