// The JSON-RPC methods and the three tools under the fire-line policy, called the way a
// reply task calls them; the page's answers arrive through the real command.
#include "fennix_server/dispatch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "fennix_server/tools.hpp"
#include "tool_world.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using fennix::JsonRpcRequest;
using testing::ScopedEnv;

JsonRpcRequest request(const std::string& method, std::optional<json> params = std::nullopt) {
  JsonRpcRequest r;
  r.jsonrpc = "2.0";
  r.id = 1;
  r.method = method;
  r.params = std::move(params);
  return r;
}

JsonRpcRequest tool_call(const std::string& name, const json& args) {
  return request("tools/call", json{{"name", name}, {"arguments", args}});
}

class Dispatch : public ::testing::Test {
 protected:
  // The one text of a tool result.
  std::string call(const std::string& name, const json& args) {
    json result = tool_server_dispatch(*world.state, tool_call(name, args));
    EXPECT_EQ(result["content"].size(), 1u) << result.dump();
    EXPECT_EQ(result["content"][0]["type"], "text");
    return result["content"][0]["text"].get<std::string>();
  }

  void answer_asks_with(bool allow) {
    world.on_ask = [this, allow](const ordered_json& payload) {
      auto reply = testing::call(world.app, "resolve_fennix_ask", {{"requestId", payload["request_id"]}, {"allow", allow}});
      EXPECT_TRUE(reply.ok);
      EXPECT_TRUE(reply.value.is_null());
    };
  }

  testing::ToolWorld world;
};

TEST_F(Dispatch, AnswersTheProtocolMethods) {
  EXPECT_EQ(dump_compact(tool_server_dispatch(*world.state, request("initialize", json{{"ignored", true}}))),
            R"({"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"fennix-exec-velto","version":"2.0.0"}})");
  EXPECT_EQ(
      dump_compact(tool_server_dispatch(*world.state, request("tools/list"))),
      R"({"tools":[)"
      R"({"description":"Run a shell command inside the workspace root","inputSchema":{"properties":{"command":{"type":"string"},"cwd":{"default":"","type":"string"}},"required":["command"],"type":"object"},"name":"run"},)"
      R"({"description":"Read file contents","inputSchema":{"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"},"name":"read_file"},)"
      R"({"description":"Write or overwrite a file","inputSchema":{"properties":{"content":{"type":"string"},"path":{"type":"string"}},"required":["path","content"],"type":"object"},"name":"write_file"}]})");
  for (const char* method : {"ping", "notifications/initialized", "Tools/List", ""}) {
    EXPECT_EQ(tool_server_dispatch(*world.state, request(method)), json::object()) << method;
  }
  EXPECT_EQ(tool_server_dispatch(*world.state, request("tools/call")), (json{{"error", "Missing params"}}));
  EXPECT_EQ(call("list", json::object()), "Unknown tool: list");
  EXPECT_EQ(tool_server_dispatch(*world.state, request("tools/call", json::array())),
            (json{{"content", json::array({json{{"text", "Unknown tool: "}, {"type", "text"}}})}}));
}

struct ModeCase {
  const char* name;
  std::string policy;
  std::string run;
  std::string read;
  std::string write;
};

class Modes : public Dispatch, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, EachToolAnswersAsThePolicySays) {
  world.set_policy(GetParam().policy);
  testing::write_text(world.root / "notes.txt", "hello");
  EXPECT_EQ(call("run", {{"command", "printf ran"}}), GetParam().run);
  EXPECT_EQ(call("read_file", {{"path", "notes.txt"}}), GetParam().read);
  EXPECT_EQ(call("write_file", {{"path", "out/new.txt"}, {"content", "héllo"}}), GetParam().write);
  EXPECT_EQ(world.event_count("fennix-ask-permission"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Modes,
    ::testing::Values(ModeCase{"full", "FIRE_LINE_MODE=full\n", "exit=0\n--- stdout ---\nran\n--- stderr ---\n", "hello",
                               "Wrote 6 bytes to out/new.txt"},
                      ModeCase{"readonly", "FIRE_LINE_MODE=readonly\n", "BLOCKED: FIRE_LINE_MODE=readonly (exec denied)", "hello",
                               "BLOCKED: FIRE_LINE_MODE=readonly (mutation denied)"},
                      ModeCase{"kill_switch", "FIRE_LINE_MODE=full\nKILL_SWITCH=on\n", "BLOCKED: KILL_SWITCH=on", "hello",
                               "BLOCKED: KILL_SWITCH=on"},
                      ModeCase{"kill_switch_readonly", "FIRE_LINE_MODE=readonly\nKILL_SWITCH=1\n", "BLOCKED: KILL_SWITCH=on", "hello",
                               "BLOCKED: KILL_SWITCH=on"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatch, RunChecksInOrderAndReportsExitAndBothStreams) {
  world.set_policy("FIRE_LINE_MODE=full\n");
  fs::create_directories(world.root / "sub");
  std::string escape = "path escapes ROOT (" + world.root.string() + "): ../x";
  EXPECT_EQ(call("run", {{"command", "rm -rf /"}, {"cwd", "../x"}}), "BLOCKED: destructive command denied by fire-line");
  EXPECT_EQ(call("run", {{"command", "ls"}, {"cwd", "../x"}}), "BLOCKED: " + escape);
  EXPECT_EQ(call("run", {{"command", "pwd -P; echo oops >&2; exit 3"}, {"cwd", "sub"}}),
            "exit=3\n--- stdout ---\n" + (world.root / "sub").string() + "\n\n--- stderr ---\noops\n");
  // Without cwd the command runs where the core runs.
  EXPECT_EQ(call("run", {{"command", "pwd -P"}, {"cwd", ""}}), "exit=0\n--- stdout ---\n" + fs::current_path().string() + "\n\n--- stderr ---\n");
  EXPECT_EQ(call("run", {{"command", "kill -9 $$"}}), "exit=137\n--- stdout ---\n\n--- stderr ---\n");
  EXPECT_EQ(call("run", {{"command", "printf '\\377ok'"}}), "exit=0\n--- stdout ---\n\xEF\xBF\xBDok\n--- stderr ---\n");
  EXPECT_EQ(call("run", {{"command", 7}}), "exit=0\n--- stdout ---\n\n--- stderr ---\n");  // not a text: the empty command
  world.set_policy("FIRE_LINE_MODE=full\nKILL_SWITCH=on\n");
  EXPECT_EQ(call("run", {{"command", "rm -rf /"}, {"cwd", "../x"}}), "BLOCKED: KILL_SWITCH=on");
}

TEST_F(Dispatch, RunKeepsAMegabytePerStreamAndSaysWhatItDropped) {
  world.set_policy("FIRE_LINE_MODE=full\n");
  std::string text = call("run", {{"command", "head -c 1100000 /dev/zero | tr '\\0' a; echo done >&2"}});
  std::string expected_out = std::string(fennix::kRunOutputCap, 'a') + "\n[" + std::to_string(1100000 - fennix::kRunOutputCap) +
                             " more bytes of output dropped]";
  EXPECT_EQ(text, "exit=0\n--- stdout ---\n" + expected_out + "\n--- stderr ---\ndone\n");
}

TEST_F(Dispatch, FileToolsStayInTheRootAndReportFailures) {
  world.set_policy("FIRE_LINE_MODE=full\n");
  testing::write_text(world.root / "b.txt", "bee");
  testing::write_text(world.home.root() / "secret.txt", "s");
  fs::create_symlink(world.home.root() / "secret.txt", world.root / "link");
  std::string root = world.root.string();
  EXPECT_EQ(call("read_file", {{"path", "a/../b.txt"}}), "bee");
  EXPECT_EQ(call("read_file", {{"path", "../b.txt"}}), "path escapes ROOT (" + root + "): ../b.txt");
  EXPECT_EQ(call("read_file", {{"path", "link"}}), "path escapes ROOT (" + root + "): link");
  EXPECT_EQ(call("write_file", {{"path", "link"}, {"content", "x"}}), "path escapes ROOT (" + root + "): link");
  EXPECT_EQ(testing::read_text(world.home.root() / "secret.txt"), "s");
  EXPECT_EQ(call("read_file", {{"path", "missing.txt"}}), "ERROR: No such file or directory (os error 2)");
  EXPECT_EQ(call("read_file", {{"path", "."}}), "ERROR: Is a directory (os error 21)");
  testing::write_text(world.root / "binary", std::string("\xff\xfe", 2));
  EXPECT_EQ(call("read_file", {{"path", "binary"}}), "ERROR: stream did not contain valid UTF-8");
  ASSERT_EQ(::mkfifo((world.root / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(call("read_file", {{"path", "fifo"}}), "ERROR: not a regular file");

  EXPECT_EQ(call("write_file", {{"path", "new/dir/f.txt"}, {"content", "€"}}), "Wrote 3 bytes to new/dir/f.txt");
  EXPECT_EQ(testing::read_text(world.root / "new" / "dir" / "f.txt"), "€");
  EXPECT_EQ(call("write_file", {{"path", (world.root / "b.txt").string()}, {"content", ""}}),
            "Wrote 0 bytes to " + (world.root / "b.txt").string());
  EXPECT_EQ(testing::read_text(world.root / "b.txt"), "");
  EXPECT_EQ(call("write_file", {{"path", "new"}, {"content", "x"}}), "ERROR: Is a directory (os error 21)");
}

TEST_F(Dispatch, GuardedModeAsksBeforeRunAndWriteButNotRead) {
  // No policy at all: guarded.
  testing::write_text(world.root / "b.txt", "bee");
  answer_asks_with(true);
  EXPECT_EQ(call("read_file", {{"path", "b.txt"}}), "bee");
  EXPECT_EQ(world.event_count("fennix-ask-permission"), 0u);

  json args = {{"command", "printf yes"}, {"extra", {1, 2}}};
  EXPECT_EQ(call("run", args), "exit=0\n--- stdout ---\nyes\n--- stderr ---\n");
  ordered_json ask = world.wait_event("fennix-ask-permission");
  ASSERT_TRUE(ask.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : ask.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "tool_name", "args"}));
  EXPECT_EQ(ask["request_id"].get<std::string>().size(), 36u);
  EXPECT_EQ(ask["tool_name"], "run");
  EXPECT_EQ(json(ask["args"]), args);

  answer_asks_with(false);
  EXPECT_EQ(call("write_file", {{"path", "w.txt"}, {"content", "x"}}), "BLOCKED: operator denied `write_file` (guarded fire-line)");
  EXPECT_FALSE(fs::exists(world.root / "w.txt"));
  EXPECT_TRUE(world.asks->asks.empty());
}

// Only a policy that says "full" lets commands and writes go unasked: a file with a mode the
// server does not know, or with no mode, is guarded whatever the environment says.
TEST_F(Dispatch, APolicyThatNamesNoKnownModeAsksBeforeRunAndWrite) {
  ScopedEnv full_in_environment("FIRE_LINE_MODE", "full");
  answer_asks_with(false);
  size_t asks = 0;
  for (const char* policy : {"FIRE_LINE_MODE=Full-Access\n", "KILL_SWITCH=off\n", "FIRE_LINE_MODE=\n"}) {
    SCOPED_TRACE(policy);
    world.set_policy(policy);
    EXPECT_EQ(call("run", {{"command", "touch ran"}, {"cwd", "."}}), "BLOCKED: operator denied `run` (guarded fire-line)");
    EXPECT_EQ(call("write_file", {{"path", "w.txt"}, {"content", "x"}}),
              "BLOCKED: operator denied `write_file` (guarded fire-line)");
    asks += 2;
    EXPECT_EQ(world.event_count("fennix-ask-permission"), asks);
  }
  EXPECT_FALSE(fs::exists(world.root / "ran"));
  EXPECT_FALSE(fs::exists(world.root / "w.txt"));
}

// Another assistant gets a command line, not the keys the IDE holds for its providers.
TEST_F(Dispatch, RunCommandsDoNotSeeTheProviderKeys) {
  world.set_policy("FIRE_LINE_MODE=full\n");
  ScopedEnv anthropic("ANTHROPIC_API_KEY", "sk-ant-secret");
  ScopedEnv fallback("ZADORUZA_FALLBACK_ANTHROPIC", "sk-fallback-secret");
  ScopedEnv openai("OPENAI_API_KEY", "sk-openai-secret");
  ScopedEnv harmless("VELTO_TEST_VISIBLE", "still-here");
  std::string text = call("run", {{"command", "env"}});
  EXPECT_EQ(text.rfind("exit=0\n", 0), 0u) << text;
  EXPECT_NE(text.find("VELTO_TEST_VISIBLE=still-here"), std::string::npos);
  for (const char* secret : {"ANTHROPIC_API_KEY", "ZADORUZA_FALLBACK_ANTHROPIC", "OPENAI_API_KEY", "-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(Dispatch, GuardedModeAsksFirstThenTheKillSwitchRefuses) {
  world.set_policy("FIRE_LINE_MODE=guarded\nKILL_SWITCH=yes\n");
  answer_asks_with(true);
  EXPECT_EQ(call("run", {{"command", "true"}}), "BLOCKED: KILL_SWITCH=on");
  EXPECT_EQ(world.event_count("fennix-ask-permission"), 1u);
}

TEST_F(Dispatch, AnUnansweredAskIsRefusedAndALateAnswerDoesNothing) {
  world.state->ask_timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(call("write_file", {{"path", "late.txt"}, {"content", "x"}}), "BLOCKED: operator denied `write_file` (guarded fire-line)");
  ordered_json ask = world.wait_event("fennix-ask-permission");
  EXPECT_TRUE(world.asks->asks.empty());
  auto late = testing::call(world.app, "resolve_fennix_ask", {{"requestId", ask["request_id"]}, {"allow", true}});
  EXPECT_TRUE(late.ok);
  EXPECT_TRUE(late.value.is_null());
  EXPECT_FALSE(fs::exists(world.root / "late.txt"));
  auto unknown = testing::call(world.app, "resolve_fennix_ask", {{"requestId", "no-such-ask"}, {"allow", false}});
  EXPECT_TRUE(unknown.ok);
  auto bad = testing::call(world.app, "resolve_fennix_ask", {{"requestId", "x"}, {"allow", "yes"}});
  EXPECT_FALSE(bad.ok);
}

TEST_F(Dispatch, TheFirstOfTwoAnswersDecidesAndAsksInFlightAreIndependent) {
  auto first = std::async(std::launch::async, [&] { return call("write_file", {{"path", "one.txt"}, {"content", "1"}}); });
  auto second = std::async(std::launch::async, [&] { return call("write_file", {{"path", "two.txt"}, {"content", "2"}}); });
  ordered_json ask_a = world.wait_event("fennix-ask-permission", 0);
  ordered_json ask_b = world.wait_event("fennix-ask-permission", 1);
  ASSERT_TRUE(ask_a.is_object() && ask_b.is_object());
  EXPECT_NE(ask_a["request_id"], ask_b["request_id"]);
  // Two windows answer the first ask; only the first answer counts.
  testing::call(world.app, "resolve_fennix_ask", {{"requestId", ask_a["request_id"]}, {"allow", false}});
  testing::call(world.app, "resolve_fennix_ask", {{"requestId", ask_a["request_id"]}, {"allow", true}});
  testing::call(world.app, "resolve_fennix_ask", {{"requestId", ask_b["request_id"]}, {"allow", true}});
  std::string a_path = json(ask_a["args"])["path"];
  std::string one = first.get(), two = second.get();
  std::string denied = a_path == "one.txt" ? one : two;
  std::string allowed = a_path == "one.txt" ? two : one;
  EXPECT_EQ(denied, "BLOCKED: operator denied `write_file` (guarded fire-line)");
  EXPECT_EQ(allowed.rfind("Wrote 1 bytes to ", 0), 0u) << allowed;
  EXPECT_TRUE(world.asks->asks.empty());
}

}  // namespace
}  // namespace velto
