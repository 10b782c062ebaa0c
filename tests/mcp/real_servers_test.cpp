// The client against real MCP servers from npm: a server written with the official
// TypeScript SDK, and the published filesystem and memory servers started through their bins.
#include <gtest/gtest.h>

#include <algorithm>
#include <shared_mutex>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "mcp/connect.hpp"
#include "mcp/mcp_test_support.hpp"
#include "mcp/tool_call.hpp"
#include "support/event_recorder.hpp"
#include "support/process_table.hpp"

namespace velto {
namespace {

using testing::npm_mcp_entry;
using testing::sdk_test_server_entry;
using testing::write_mcp_config;

bool lists(const ordered_json& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(McpRealServers, StartUpListsToolsAndCallsReachTheServers) {
  VELTO_REQUIRE_PROTOCOL_SERVERS();
  testing::TempHome home;
  auto files = home.root() / "files";
  std::filesystem::create_directories(files);
  testing::write_text(files / "notes.txt", "remember the milk");
  json sdk = sdk_test_server_entry();
  // Makes the SDK server offer a tool with a dot in its name. With the prefix it becomes
  // mcp__sdk__files.read, and the dot is not among the accepted characters, so start-up has to
  // report that one tool and still connect everything else.
  sdk["env"] = {{"VELTO_TEST_BAD_TOOL_NAME", "files.read"}};
  json memory = npm_mcp_entry("mcp-server-memory");
  memory["env"] = {{"MEMORY_FILE_PATH", (home.root() / "memory.jsonl").string()}};
  auto config = write_mcp_config(home.root(), {{"sdk", sdk},
                                               {"fs", npm_mcp_entry("mcp-server-filesystem", {files.string()})},
                                               {"memory", memory}});
  // Must be set before connect_mcp_servers runs: that call is given only the app and the
  // deadlines, so the path of the configuration has to come from the environment.
  testing::ScopedEnv config_variable("ZADORUZA_MCP_CONFIG", config.string());

  App app;
  register_managed_states(app);
  testing::EventRecorder events(app);
  connect_mcp_servers(app, testing::patient_deadlines());
  auto ready = events.named("mcp-ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].payload["errors"],
            ordered_json({"sdk: tool 'files.read' left out: mcp__sdk__files.read is not a tool name model providers "
                          "accept (letters, digits, '_' and '-', at most 64)"}));

  auto names = testing::call(app, "mcp_tools").value;
  // The event carries the number of tools, not their names, and it must agree with the list the
  // command returns.
  EXPECT_EQ(ready[0].payload["tools"], names.size());
  for (const char* name : {"mcp__sdk__echo", "mcp__sdk__add", "mcp__fs__read_text_file", "mcp__fs__list_directory",
                           "mcp__memory__create_entities", "mcp__memory__read_graph"}) {
    EXPECT_TRUE(lists(names, name)) << name << " missing from " << names.dump();
  }
  // Tools keep the table's order (fs, memory, sdk) and each server's own order.
  EXPECT_LT(std::find(names.begin(), names.end(), "mcp__fs__read_file") - names.begin(),
            std::find(names.begin(), names.end(), "mcp__memory__create_entities") - names.begin());

  // The pointer is copied under the shared lock and the calls below run without it, so a slow
  // server cannot hold up whoever wants to replace the state.
  std::shared_ptr<const McpClientState> state;
  {
    auto app_state = app.states().get<AppState>();
    std::shared_lock guard(app_state->mcp_lock);
    state = app_state->mcp;
  }
  auto echo = call_mcp_tool(state, "sdk", "echo", {{"text", "héllo"}});
  EXPECT_TRUE(echo.ok);
  EXPECT_EQ(echo.text, "echo: héllo");
  EXPECT_EQ(call_mcp_tool(state, "sdk", "add", {{"a", 2}, {"b", 3.5}}).text, "5.5");
  // A tool that reports an error has still been reached. The server answered, so reached is true,
  // ok is false and the text is the tool's own.
  auto refused = call_mcp_tool(state, "sdk", "refuse", {{"why", "policy"}});
  EXPECT_TRUE(refused.reached);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "refused: policy");

  auto read = call_mcp_tool(state, "fs", "read_text_file", {{"path", (files / "notes.txt").string()}});
  EXPECT_TRUE(read.ok) << read.text;
  EXPECT_EQ(read.text, "remember the milk");
  // The filesystem server was started with the files folder as its one argument, so it refuses
  // this path itself. Only a part of its message is compared, since the rest is the server's own
  // wording.
  auto outside = call_mcp_tool(state, "fs", "read_text_file", {{"path", "/etc/hostname"}});
  EXPECT_FALSE(outside.ok);
  EXPECT_NE(outside.text.find("Access denied"), std::string::npos) << outside.text;

  json entity = {{"entities", {{{"name", "Velto"}, {"entityType", "project"}, {"observations", {"written in C++"}}}}}};
  EXPECT_TRUE(call_mcp_tool(state, "memory", "create_entities", entity).ok);
  auto graph = call_mcp_tool(state, "memory", "read_graph", json::object());
  EXPECT_NE(graph.text.find("written in C++"), std::string::npos) << graph.text;

  // Invalid arguments come back as the server's own error, and the server stays connected.
  auto invalid = call_mcp_tool(state, "sdk", "add", {{"a", "two"}});
  EXPECT_FALSE(invalid.ok);
  EXPECT_EQ(state->servers.size(), 3u);

  // Both owners have to let go, the local copy here and the app's pointer under the exclusive lock
  // below. While either is held the state lives on with its servers, and the wait for the child
  // processes to end would run out.
  state.reset();
  {
    auto app_state = app.states().get<AppState>();
    std::unique_lock guard(app_state->mcp_lock);
    app_state->mcp.reset();
  }
  EXPECT_TRUE(testing::no_children_within(std::chrono::seconds(20)));
}

// A server gets the inherited environment without the provider keys, plus the env entries of its
// own configuration. The Anthropic key arrives because the entry names it, so the filter applies
// to what is inherited and not to what is configured.
TEST(McpRealServers, ServersDoNotInheritProviderKeys) {
  VELTO_REQUIRE_PROTOCOL_SERVERS();
  testing::TempHome home;
  testing::ScopedEnv openai("OPENAI_API_KEY", "sk-live-secret");
  testing::ScopedEnv fallback("ZADORUZA_FALLBACK_GROQ", "gsk-secret");
  testing::ScopedEnv other("VELTO_TEST_INHERITED", "kept");
  json sdk = sdk_test_server_entry();
  sdk["env"] = {{"VELTO_TEST_GIVEN", "given"}, {"ANTHROPIC_API_KEY", "configured-on-purpose"}};
  auto result = connect_configured_servers(write_mcp_config(home.root(), {{"sdk", sdk}}), testing::patient_deadlines());
  // The streamed message is evaluated only when the assertion fails, so errors[0] is read only
  // from a list that has an entry.
  ASSERT_TRUE(result.errors.empty()) << result.errors[0];
  std::shared_ptr<const McpClientState> state = result.state;
  // The server's env tool answers with the value it sees for a variable, or with <unset>, which
  // shows the child's environment from the inside.
  auto env = [&](const std::string& name) { return call_mcp_tool(state, "sdk", "env", {{"name", name}}).text; };
  EXPECT_EQ(env("OPENAI_API_KEY"), "<unset>");
  EXPECT_EQ(env("ZADORUZA_FALLBACK_GROQ"), "<unset>");
  EXPECT_EQ(env("VELTO_TEST_INHERITED"), "kept");
  EXPECT_EQ(env("VELTO_TEST_GIVEN"), "given");
  EXPECT_EQ(env("ANTHROPIC_API_KEY"), "configured-on-purpose");
}

}  // namespace
}  // namespace velto
