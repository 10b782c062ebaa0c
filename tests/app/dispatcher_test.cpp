/*
 * Sends commands through the dispatcher as the interface would and checks the replies. A call is
 * looked up by name in the command table, its arguments are decoded, the managed state is fetched
 * and the body runs; a failure at one of these steps becomes a rejection with a fixed text. The
 * fixture registers the states and installs the commands on a new App for each test. Synchronous
 * commands run one at a time in arrival order, except those that wait on the outside world, which
 * must not hold up the others.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <set>

#include "app/app_state.hpp"
#include "commands/bindings.hpp"
#include "commands/command_table.hpp"
#include "fakes/fake_programs.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::call;
using testing::ScopedEnv;
using testing::TempHome;

// The home is declared before the App, so it is destroyed after it and its folder outlives
// whatever the App still does while closing.
class DispatcherTest : public ::testing::Test {
 protected:
  TempHome home;
  App app;
  void SetUp() override {
    register_managed_states(app);
    install_commands(app);
  }
};

TEST(CommandTable, HasEveryNameOnceInDispatchOrder) {
  const auto& table = command_table();
  std::set<std::string_view> names;
  // insert reports false for a name already in the set, so a duplicate fails with that name in the
  // message.
  for (const auto& row : table) EXPECT_TRUE(names.insert(row.name).second) << row.name;
  EXPECT_EQ(table.front().name, "admin_verify");
  // Fixed positions catch a row that was inserted or moved, which a check of the names alone would
  // not.
  EXPECT_EQ(table[20].name, "run_agent");
  EXPECT_EQ(table[20].mode, CommandMode::async);
  EXPECT_EQ(table[93].name, "get_initial_workspace");
  // Commands this build adds come after the interface's 94, so those keep their places.
  EXPECT_EQ(table[94].name, "create_workspace");
  EXPECT_EQ(table[95].name, "cleanup_workspace");
  // Synchronous for their callers: those on the command thread and those that wait apart.
  size_t sync = 0;
  // The comparison adds 1 for each row that is not async, so both kinds of synchronous command are
  // counted together.
  for (const auto& row : table) sync += row.mode != CommandMode::async;
  EXPECT_EQ(sync, 60u);
}

TEST(CommandTable, EverySubsystemBindingNamesARowOfTheOrder) {
  // Building the table aborts on a binding without a row or bound twice; every bound row
  // keeps its body.
  auto table = command_table();
  for (auto source : {shell_commands, model_access_commands, knowledge_commands, agent_commands,
                      local_services_commands, orchestration_commands}) {
    for (const auto& binding : source()) {
      auto row = std::find_if(table.begin(), table.end(), [&](const CommandRow& r) { return r.name == binding.name; });
      // This has to stop the test, because the next line would otherwise read past the end of the
      // table.
      ASSERT_NE(row, table.end()) << binding.name;
      EXPECT_EQ(row->body, binding.body) << binding.name;
    }
  }
}

// Replies with its own argument, so one call shows both that the arguments reached the body and
// that its result came back.
CommandResult echo_body(CommandCall& call) { return ordered_json(call.args.text("word")); }

TEST(Dispatcher, RunsAnyTableItIsGiven) {
  // The mechanics need nothing but the application: a table of two rows, one unbuilt.
  static const CommandRow kRows[] = {{"echo", CommandMode::sync, echo_body}, {"later", CommandMode::async, nullptr}};
  App app;
  app.set_commands(kRows);
  EXPECT_EQ(call(app, "echo", {{"word", "hi"}}).value, "hi");
  // A row without a body is known but unbuilt, and gets a different text from a name that is not
  // in the table.
  EXPECT_EQ(call(app, "later").error(), "command later is not available in this build");
  // This is a real command elsewhere, but only the table given to this App counts.
  EXPECT_EQ(call(app, "load_settings").error(), "Command load_settings not found");
}

TEST_F(DispatcherTest, UnknownNamesAreRejectedWithTheNameAsSent) {
  // Names match exactly: a capital letter or a trailing space makes a different name, and the
  // reply repeats it unchanged, even when it is empty.
  for (std::string name : {"Admin_verify", "admin_verify ", "select_folder", ""}) {
    auto reply = call(app, name);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), "Command " + name + " not found");
  }
}

// The payload is JSON text that is parsed when the case runs, and the error is compared in full.
struct DecodeCase {
  const char* command;
  const char* payload;
  const char* error;  // empty: the decoding succeeds
};

// GoogleTest finds this by argument lookup and uses it to print a failing case; without it the
// struct would show up as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.command << " " << c.payload; }

// Adds the case parameter to the fixture, so each row runs as its own test with a new App and
// home.
class DecodeTest : public DispatcherTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTest, RejectsWithTheDispatcherText) {
  const auto& c = GetParam();
  auto reply = call(app, c.command, json::parse(c.payload));
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(reply.ok) << reply.error();
  } else {
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), c.error);
  }
}

// An empty array is treated like an object without the key, and undeclared keys are ignored. The
// rank rows separate three outcomes: 1.5 has the wrong type, 18446744073709551615 is an integer
// but lies above the i64 maximum of 9223372036854775807 and so is an invalid value, and null is
// accepted because rank is optional. An error inside a nested object, as with anthropicKey, is
// reported under the outer argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    ::testing::Values(
        DecodeCase{"admin_verify", "{}",
                   "invalid args `token` for command `admin_verify`: command admin_verify missing required key token"},
        DecodeCase{"admin_verify", "[]",
                   "invalid args `token` for command `admin_verify`: command admin_verify missing required key token"},
        DecodeCase{"admin_verify", R"({"token":null})",
                   "invalid args `token` for command `admin_verify`: invalid type: null, expected a string"},
        DecodeCase{"admin_verify", R"({"token":3})",
                   "invalid args `token` for command `admin_verify`: invalid type: integer `3`, expected a string"},
        DecodeCase{"admin_verify", R"({"token":true})",
                   "invalid args `token` for command `admin_verify`: invalid type: boolean `true`, expected a string"},
        DecodeCase{"admin_verify", R"({"token":[1]})",
                   "invalid args `token` for command `admin_verify`: invalid type: sequence, expected a string"},
        DecodeCase{"load_settings", R"({"undeclared":1})", ""},
        DecodeCase{"load_external_plugins", R"({"anything":[1,2]})", ""},
        DecodeCase{"provider_secret_status", R"({"provider":"a"})",
                   "invalid args `account` for command `provider_secret_status`: command provider_secret_status "
                   "missing required key account"},
        // The first bad argument in declared order is the one reported.
        DecodeCase{"save_provider_secret", R"({"provider":1,"account":2})",
                   "invalid args `provider` for command `save_provider_secret`: invalid type: integer `1`, expected a "
                   "string"},
        DecodeCase{"validate_provider_account_acl",
                   R"({"providerId":"","accountId":"","secretSlot":"","ragNodeId":"","team":"","squad":"","rank":1.5})",
                   "invalid args `rank` for command `validate_provider_account_acl`: invalid type: floating point "
                   "`1.5`, expected i64"},
        DecodeCase{"validate_provider_account_acl",
                   R"({"providerId":"","accountId":"","secretSlot":"","ragNodeId":"","team":"","squad":"","rank":18446744073709551615})",
                   "invalid args `rank` for command `validate_provider_account_acl`: invalid value: integer "
                   "`18446744073709551615`, expected i64"},
        DecodeCase{"validate_provider_account_acl",
                   R"({"providerId":"","accountId":"","secretSlot":"","ragNodeId":"","team":"","squad":"","rank":null})",
                   ""},
        DecodeCase{"work_package_artifact_mirrors_save", R"({"records":{}})",
                   "invalid args `records` for command `work_package_artifact_mirrors_save`: invalid type: map, "
                   "expected a sequence"},
        DecodeCase{"save_settings", R"({"settings":{"anthropicKey":null}})",
                   "invalid args `settings` for command `save_settings`: invalid type: null, expected a string"},
        DecodeCase{"save_settings", R"({"settings":"x"})",
                   "invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected a map"}));

TEST_F(DispatcherTest, CommandsNotYetBuiltSayTheyAreNotAvailable) {
  for (const auto& row : command_table()) {
    // Built commands are skipped. For the others no arguments are given, as the missing body is
    // reported before any decoding.
    if (row.body != nullptr) continue;
    auto reply = call(app, std::string(row.name));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), "command " + std::string(row.name) + " is not available in this build");
  }
}

TEST_F(DispatcherTest, MissingManagedStateRejectsTheCall) {
  App bare;  // nothing registered
  // The lookup of the state fails before the body can use it, so the caller gets a rejection that
  // names the field and the command.
  auto reply = call(bare, "provider_status");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(),
            "state not managed for field `state` on command `provider_status`. You must call `.manage()` before using "
            "this command");
}

TEST_F(DispatcherTest, RawBytePayloadFailsEveryJsonArgument) {
  // The promise is shared so that the callback holds its own reference and can be called from
  // whichever thread finishes the work.
  auto promise = std::make_shared<std::promise<testing::Reply>>();
  // The payload is left unset on purpose: an invocation without JSON stands for a call that
  // carried raw bytes.
  Invocation invocation;
  invocation.command = "admin_verify";
  invocation.resolve = [promise](bool ok, const ordered_json& value) { promise->set_value({ok, value}); };
  dispatch(app, std::move(invocation));
  auto reply = promise->get_future().get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(),
            "invalid args `token` for command `admin_verify`: command admin_verify expected a value for key token but "
            "the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, AdminVerifyComparesBytesWithTheVariableReadAtEachCall) {
  struct Case {
    std::optional<std::string> master;
    std::string token;
    bool expected;
  };
  // With the variable unset no token matches, not even an empty one. Nothing is trimmed or folded,
  // so " s3cret" and "S3CRET" are both refused for "s3cret".
  const Case cases[] = {
      {std::nullopt, "", false}, {std::nullopt, "x", false}, {"", "", true},        {"", "x", false},
      {"s3cret", "s3cret", true}, {"s3cret", " s3cret", false}, {"s3cret", "S3CRET", false},
  };
  for (const auto& c : cases) {
    // The variable changes between calls on the same App, so a value remembered from an earlier
    // call would fail the next row.
    ScopedEnv master("VELTO_IDE_MASTER_KEY", c.master);
    auto reply = call(app, "admin_verify", {{"token", c.token}});
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, c.expected) << c.master.value_or("<unset>") << " vs '" << c.token << "'";
  }
}

TEST_F(DispatcherTest, SynchronousCommandsRunOneAtATimeInArrivalOrder) {
  std::vector<std::future<testing::Reply>> replies;
  std::vector<int> order;
  std::mutex lock;
  // All 20 calls are queued without waiting for a reply, so the dispatcher alone decides their
  // order.
  for (int i = 0; i < 20; ++i) {
    auto promise = std::make_shared<std::promise<testing::Reply>>();
    replies.push_back(promise->get_future());
    Invocation invocation;
    invocation.command = "load_external_plugins";
    invocation.payload = json::object();
    invocation.resolve = [promise, i, &order, &lock](bool ok, const ordered_json& value) {
      {
        std::lock_guard guard(lock);
        // The number is recorded before the promise is fulfilled, so once all futures are ready
        // the list is complete.
        order.push_back(i);
      }
      promise->set_value({ok, value});
    };
    ASSERT_TRUE(invoke_handler(app, std::move(invocation)));
  }
  // Waiting for every reply here also makes it fine to read order below without the lock.
  for (auto& reply : replies) EXPECT_TRUE(reply.get().value.is_null());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

// A synchronous command that waits on the outside world: how to start it, how to tell that
// its body is waiting, and how to let it finish.
struct OutsideWait {
  std::string command;
  json payload;
  // Polled until it turns true, which shows that the body has really reached its wait and is not
  // merely queued.
  std::function<bool()> waiting;
  std::function<void()> release;
  // For fennix_submit this is only the worker's part of the reply, as the command wraps it in a
  // larger object.
  ordered_json reply;
};

// Polls every 10 milliseconds for up to 6000 rounds, about one minute, and returns as soon as the
// condition holds.
bool wait_until(const std::function<bool()>& condition) {
  // Only a hang reaches the end; a busy machine can be slow.
  for (int i = 0; i < 6000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Each case holds one command at its wait, sends a keystroke and a settings read, and expects both
// to be answered before the command is released.
TEST_F(DispatcherTest, KeystrokesAndSettingsAnswerWhileACommandWaitsOnTheOutsideWorld) {
  namespace fs = std::filesystem;
  // The route check's npx blocks reading a fifo until the test writes to it.
  testing::FakeBin bin(home.root() / "bin");
  fs::path fifo = home.root() / "release";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path started = home.root() / "npx-started";
  // The script creates the marker file first and then becomes cat, which blocks on opening the
  // fifo until a writer arrives. What the test writes is therefore exactly what npx prints.
  bin.add("npx", "#!/bin/sh\n: > '" + started.string() + "'\nexec /bin/cat '" + fifo.string() + "'\n");
  bin.add("tsx", "#!/bin/sh\n");
  testing::ScopedCwd project(home.root() / "project");
  // The file-drop worker answers only when the test writes the response file.
  fs::path bridge = home.root() / "bridge";
  fs::create_directories(bridge / "velto_ide_requests");
  fs::create_directories(bridge / "velto_ide_responses");
  // Gives the bare file name, because the response must have the same name in the other folder.
  // With the error code a folder that cannot be opened yields no entries instead of throwing.
  auto request_name = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(bridge / "velto_ide_requests", ec)) {
      if (entry.path().extension() == ".json") return entry.path().filename();  // not the writer's temporary
    }
    return std::nullopt;
  };

  // The timeout of 600000 milliseconds is ten minutes, far longer than wait_until's one minute, so
  // fennix_submit cannot time out while the test is still looking.
  const OutsideWait cases[] = {
      {"verify_network_routes", json::object(), [&] { return fs::exists(started); },
       [&] {
         // Opening for writing blocks until cat has the fifo open for reading, which closes the
         // short gap between the marker file and cat's own open. Closing the descriptor afterwards
         // gives cat its end of file.
         int fd = ::open(fifo.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         std::string text = R"({"verified":true})";
         ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
         ::close(fd);
       },
       ordered_json::parse(R"({"verified":true})")},
      {"fennix_submit", json{{"args", {{"task", "scan"}, {"baseDir", bridge.string()}, {"timeoutMs", 600000}}}},
       [&] { return request_name().has_value(); },
       [&] { testing::write_text(bridge / "velto_ide_responses" / *request_name(), R"({"done":1})"); },
       ordered_json::parse(R"({"done":1})")},
  };

  // The pane runs cat, which keeps reading its input, so there is a live process to receive the
  // keystrokes in both cases.
  auto pane = call(app, "term_spawn", {{"paneId", "p"}, {"cli", "cat"}, {"args", json::array()}, {"env", json::object()}});
  ASSERT_TRUE(pane.ok) << pane.error();
  for (const auto& c : cases) {
    auto waiting = testing::start_call(app, c.command, c.payload);
    // The other calls must not start earlier, or they could be answered before the command had
    // begun to wait and prove nothing.
    ASSERT_TRUE(wait_until(c.waiting)) << c.command;
    auto keystroke = testing::start_call(app, "term_input", {{"paneId", "p"}, {"data", "x"}});
    auto settings = testing::start_call(app, "load_settings");
    bool answered = wait_until([&] {
      // A wait of zero seconds only asks whether the reply is there and never blocks the poll.
      return keystroke.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
             settings.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    EXPECT_TRUE(answered) << "a keystroke or a settings read waited behind " << c.command;
    // The command must still be waiting at this point, otherwise the two answers might simply have
    // come after it.
    EXPECT_NE(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.command;
    // The release comes even when the checks above failed, since they do not stop the test;
    // without it the get below would hang.
    c.release();
    auto reply = waiting.get();
    ASSERT_TRUE(reply.ok) << c.command << ": " << reply.error();
    EXPECT_EQ(c.command == "fennix_submit" ? reply.value["response"] : reply.value, c.reply);
    // The replies are taken only if they had arrived, so a failed case does not block here on a
    // missing one.
    if (answered) {
      EXPECT_TRUE(keystroke.get().ok);
      EXPECT_TRUE(settings.get().ok);
    }
  }
  // Ends the cat process, which would otherwise go on waiting for input.
  call(app, "term_kill", {{"paneId", "p"}});
}

}  // namespace
}  // namespace velto
