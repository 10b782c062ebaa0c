/*
 * Checks the start-up of configured tool servers, from the config file to the list of tools,
 * against a scripted server whose mode selects its behaviour. Some tests call
 * connect_configured_servers and inspect the returned state and errors. Others go through the App
 * and wait for the "mcp-ready" event, which carries the errors and the number of tools. The state
 * owns the running servers, so releasing its last handle must end their processes.
 */
#include "mcp/connect.hpp"

#include <gtest/gtest.h>

#include <shared_mutex>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "base/env.hpp"
#include "mcp/mcp_test_support.hpp"
#include "mcp/model_tools.hpp"
#include "support/event_recorder.hpp"
#include "support/process_table.hpp"

namespace velto {
namespace {

using testing::fake_mcp_entry;
using testing::patient_deadlines;
using testing::short_deadlines;
using testing::write_mcp_config;

// Gives "server/tool" for each tool in the order of the state, so one comparison covers owner,
// name and order.
std::vector<std::string> tool_names(const McpClientState& state) {
  std::vector<std::string> names;
  for (const auto& tool : state.tools) names.push_back(tool.server + "/" + tool.name);
  return names;
}

// Waits up to 90 seconds, well beyond the deadlines used here, and returns the payload of the
// first ready event. If none came, the failure is recorded and an empty value returned, so the
// caller's comparison fails without a crash.
ordered_json wait_for_ready(testing::EventRecorder& events) {
  EXPECT_TRUE(events.wait_until([](const auto& seen) {
    for (const auto& event : seen) {
      if (event.name == "mcp-ready") return true;
    }
    return false;
  }, std::chrono::seconds(90)));
  auto ready = events.named("mcp-ready");
  return ready.empty() ? ordered_json() : ready.front().payload;
}

TEST(McpBootstrap, NoFileGivesAnEmptyStateAndReady) {
  testing::TempHome home;
  // With the variable unset the path falls back to the temporary home, which has no config file.
  testing::ScopedEnv config("ZADORUZA_MCP_CONFIG", std::nullopt);
  App app;
  register_managed_states(app);
  // Has to exist before the connecting starts, or it could miss the event.
  testing::EventRecorder events(app);
  connect_mcp_servers(app);
  EXPECT_EQ(wait_for_ready(events), (ordered_json{{"errors", ordered_json::array()}, {"tools", 0}}));
  auto state = app.states().get<AppState>();
  // The pointer in the application state is read under its lock, shared because nothing is changed
  // here.
  std::shared_lock guard(state->mcp_lock);
  // Without servers there is still a state object, just an empty one.
  ASSERT_NE(state->mcp, nullptr);
  EXPECT_TRUE(state->mcp->tools.empty());
}

TEST(McpBootstrap, UnparsableFileIsOneError) {
  testing::TempHome home;
  auto path = home.root() / "mcp.json";
  testing::write_text(path, "{\"mcpServers\": {\"a\": {\"args\": []}}}");
  auto result = connect_configured_servers(path);
  ASSERT_EQ(result.errors.size(), 1u);
  // The parser's message is kept and prefixed with the file's path.
  EXPECT_EQ(result.errors[0], "parse " + path.string() + ": server `a`: missing field `command`");
  EXPECT_TRUE(result.state->tools.empty());

  testing::write_text(path, std::string("\xff\xfe{}", 4));  // not UTF-8: silent, like a missing file
  EXPECT_TRUE(connect_configured_servers(path).errors.empty());
}

TEST(McpBootstrap, ToolsOfAServerThatTalksNoise) {
  testing::TempHome home;
  auto log = home.root() / "sent.log";
  json entry = fake_mcp_entry("ok");
  // The env table of the config entry is how the log path reaches the server process.
  entry["env"] = {{"FAKE_MCP_LOG", log.string()}};
  auto path = write_mcp_config(home.root(), {{"fake", entry}});
  auto result = connect_configured_servers(path, patient_deadlines());
  // errors[0] is evaluated only when the check fails, so the list is not empty then.
  EXPECT_TRUE(result.errors.empty()) << result.errors[0];
  EXPECT_EQ(tool_names(*result.state),
            (std::vector<std::string>{"fake/echo", "fake/no_schema", "fake/null_schema", "fake/mixed_content",
                                      "fake/empty_content", "fake/is_error", "fake/sub__tool", "fake/bad_byte"}));
  const auto& tools = result.state->tools;
  EXPECT_EQ(tools[0].description, "Echoes its arguments");
  EXPECT_EQ(tools[0].input_schema["properties"]["text"]["type"], "string");
  // The second tool ends up with the plain object schema, while the third keeps a null one. Code
  // that uses input_schema has to handle both.
  EXPECT_EQ(tools[1].input_schema, (json{{"type", "object"}}));
  EXPECT_TRUE(tools[2].input_schema.is_null());
  EXPECT_EQ(tools[2].description, "");
  ASSERT_EQ(result.state->servers.count("fake"), 1u);

  // The exchange, as the server received it.
  std::string sent = testing::read_text(log);
  // The whole exchange is compared as text, which also fixes one message per line and the order of
  // the keys. The notification has no id, so "tools/list" is request 2.
  EXPECT_EQ(sent,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"capabilities\":{},\"clientInfo\":"
            "{\"name\":\"ZadorUZA\",\"version\":\"0.1.0\"},\"protocolVersion\":\"2024-11-05\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\",\"params\":{}}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/list\",\"params\":{}}\n");

  // Dropping the last handle of the state stops the server.
  result.state.reset();
  EXPECT_TRUE(testing::child_processes().empty());
}

struct FailureCase {
  const char* mode;
  bool patient;  // false: the server never answers, so the short deadline ends the wait
  std::string error;
};

class McpServerFailure : public ::testing::TestWithParam<FailureCase> {};

// Each mode breaks the connection in its own way, and exactly one error must come back, prefixed
// with the server's name from the config.
TEST_P(McpServerFailure, ReportedUnderTheServerNameAndNothingLeftRunning) {
  const auto& c = GetParam();
  testing::TempHome home;
  auto path = write_mcp_config(home.root(), {{"bad", fake_mcp_entry(c.mode)}});
  auto result = connect_configured_servers(path, c.patient ? patient_deadlines() : short_deadlines());
  EXPECT_EQ(result.errors, (std::vector<std::string>{"bad: " + c.error}));
  EXPECT_TRUE(result.state->tools.empty());
  // A server that failed is not kept in the state, even without tools.
  EXPECT_TRUE(result.state->servers.empty());
  // The state is still held at this point, so the connecting code itself must have stopped the
  // failed server.
  EXPECT_TRUE(testing::child_processes().empty()) << "a failed server was left running or unreaped";
}

// An error object without a message is reported as its whole JSON text. "flood" is given up on
// with a different error than the deadline's. In "string-id" and "float-id" no accepted reply
// arrives, so the wait runs to the one-second deadline.
INSTANTIATE_TEST_SUITE_P(
    Modes, McpServerFailure,
    ::testing::Values(FailureCase{"exit-at-start", true, "server closed the connection"},
                      FailureCase{"exit-at-initialize", true, "server closed the connection"},
                      FailureCase{"error-message", true, "not today"},
                      FailureCase{"error-object", true, R"({"code":-32000,"data":{"why":"no message"}})"},
                      FailureCase{"flood", true, "no matching response from server"},
                      FailureCase{"silent", false, "no response from server within 1 s"},
                      FailureCase{"string-id", false, "no response from server within 1 s"},
                      FailureCase{"float-id", false, "no response from server within 1 s"}),
    [](const auto& info) {
      std::string name = info.param.mode;
      // Test names may not contain '-', so "exit-at-start" becomes "exit_at_start".
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

// The first failure does not keep the second server from being tried. One command is a bare name
// to be searched for, the other an absolute path.
TEST(McpBootstrap, ProgramThatDoesNotExist) {
  testing::TempHome home;
  auto path = write_mcp_config(home.root(), {{"ghost", {{"command", "velto-no-such-server"}}},
                                             {"gone", {{"command", "/nonexistent/server"}}}});
  auto result = connect_configured_servers(path);
  ASSERT_EQ(result.errors.size(), 2u);
  EXPECT_EQ(result.errors[0], "ghost: spawn velto-no-such-server: program not found: velto-no-such-server");
  // Only the beginning is compared, as the rest of the text gives the reason for the failed start.
  EXPECT_TRUE(result.errors[1].starts_with("gone: spawn /nonexistent/server: ")) << result.errors[1];
}

TEST(McpBootstrap, HangingServerDoesNotHoldUpTheOthers) {
  testing::TempHome home;
  // connect_mcp_servers gets no path as an argument, so the config file is handed over through the
  // variable.
  testing::ScopedEnv config("ZADORUZA_MCP_CONFIG",
                            write_mcp_config(home.root(), {{"a_hangs", fake_mcp_entry("silent")},
                                                           {"b_works", fake_mcp_entry("paged")}})
                                .string());
  App app;
  register_managed_states(app);
  testing::EventRecorder events(app);
  // The silent server costs its deadline and no more; the other is connected after it.
  connect_mcp_servers(app, McpDeadlines{std::chrono::seconds(10), std::chrono::seconds(10)});
  auto ready = wait_for_ready(events);
  EXPECT_EQ(ready["errors"], ordered_json({"a_hangs: no response from server within 10 s"}));
  EXPECT_EQ(ready["tools"], 2);
  // Tools are offered as mcp__server__tool, and only those of the working server appear.
  EXPECT_EQ(testing::call(app, "mcp_tools").value, ordered_json({"mcp__b_works__echo", "mcp__b_works__no_schema"}));
  // One event covers all servers, the failed one included.
  EXPECT_EQ(events.named("mcp-ready").size(), 1u);
}

TEST(McpBootstrap, ToolNamesProvidersRefuseAreLeftOutWithAWarning) {
  testing::TempHome home;
  auto path = write_mcp_config(home.root(), {{"srv", fake_mcp_entry("bad-names")},
                                             {"my server", fake_mcp_entry("ok")},
                                             {"two__parts", fake_mcp_entry("ok")}});
  auto result = connect_configured_servers(path, patient_deadlines());
  // "mcp__srv__" has 10 characters, so the full name comes to 70 and exceeds the limit of 64.
  std::string long_name = std::string(60, 'x');
  // Errors come in the order of the server names, not in the order written above. A bad server
  // name costs the whole server, a bad tool name only that tool. "__" separates the parts of a
  // full tool name, so a server name may not contain it.
  EXPECT_EQ(result.errors,
            (std::vector<std::string>{
                "my server: server names may hold only letters, digits, '-' and single '_' (they become part of tool names)",
                "srv: tool 'files.read' left out: mcp__srv__files.read is not a tool name model providers accept "
                "(letters, digits, '_' and '-', at most 64)",
                "srv: tool 'ok_tool' left out: the server lists it twice",
                "srv: tool '" + long_name + "' left out: mcp__srv__" + long_name +
                    " is not a tool name model providers accept (letters, digits, '_' and '-', at most 64)",
                "two__parts: server names may hold only letters, digits, '-' and single '_' (they become part of "
                "tool names)"}));
  // Of the tool listed twice one copy remains.
  EXPECT_EQ(tool_names(*result.state), (std::vector<std::string>{"srv/ok_tool", "srv/fine-too"}));
  // What is handed to a model must pass the same name check that leaves tools out.
  for (const auto& spec : mcp_tools_as_model_tools(result.state->tools)) {
    EXPECT_TRUE(is_model_tool_name(spec["name"].get<std::string>()));
  }
}

// Having no tools is not a failure: there is no error, and the server stays in the state.
TEST(McpBootstrap, ServerWithoutToolListStillConnects) {
  testing::TempHome home;
  auto result = connect_configured_servers(write_mcp_config(home.root(), {{"quiet", fake_mcp_entry("no-tools")}}),
                                           patient_deadlines());
  EXPECT_TRUE(result.errors.empty());
  EXPECT_TRUE(result.state->tools.empty());
  EXPECT_EQ(result.state->servers.count("quiet"), 1u);
}

TEST(McpBootstrap, StoppingAServerEndsWhatItStarted) {
  testing::TempHome home;
  auto pid_file = home.root() / "grandchild.pid";
  json entry = fake_mcp_entry("grandchild");
  entry["env"] = {{"FAKE_GRANDCHILD_PID_FILE", pid_file.string()}};
  auto result = connect_configured_servers(write_mcp_config(home.root(), {{"parent", entry}}), patient_deadlines());
  ASSERT_TRUE(result.errors.empty());
  // The file can be read now because the server has already been connected.
  pid_t grandchild = std::stoi(testing::read_text(pid_file));
  // Shows that the process was running before the state is released. Otherwise the check after it
  // could pass without anything having been stopped.
  EXPECT_FALSE(testing::process_ended(grandchild));
  result.state.reset();
  // Ending may take a moment, and the grandchild is not a child this process could reap, so the
  // test waits for it.
  EXPECT_TRUE(testing::process_ends_within(grandchild));
  EXPECT_TRUE(testing::child_processes().empty());
}

}  // namespace
}  // namespace velto
