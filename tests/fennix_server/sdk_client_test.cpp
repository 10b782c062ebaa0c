// The official MCP SDK's client (npm @modelcontextprotocol/sdk, its SSE transport) against
// the tool server: connect, list the tools and call each one under each fire-line mode.
#include <gtest/gtest.h>

#include "base/process.hpp"
#include "tool_world.hpp"

#ifndef VELTO_MCP_PEERS_DIR
#error "VELTO_MCP_PEERS_DIR names tests/mcp_peers"
#endif

namespace velto {
namespace {

namespace fs = std::filesystem;

// Starts a fresh server for each test and drives it through a Node process, so the protocol is
// judged by a client that shares no code with the server.
class SdkClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so a missing install shows up as this hint and
    // not as a failed Node run.
    ASSERT_TRUE(fs::exists(fs::path(VELTO_MCP_PEERS_DIR) / "node_modules" / "@modelcontextprotocol" / "sdk"))
        << "run scripts/setup.sh (it installs tests/mcp_peers)";
    // Port 0 lets the system pick a free port; the client learns the real one from sse_url().
    auto started = ToolServer::start(world.state, {.port = 0});
    ASSERT_TRUE(started.ok()) << started.error();
    server = std::move(*started);
  }

  // Runs the SDK client with `plan` and returns its report.
  json run_client(const json& plan) {
    process::SpawnOptions options;
    // The plan travels as one JSON argument and the report comes back on standard output.
    // Arguments are passed as a list, so the JSON needs no shell quoting.
    options.argv = {"node", std::string(VELTO_MCP_PEERS_DIR) + "/sdk_client.mjs", server->sse_url(), plan.dump()};
    auto output = process::run(options, std::chrono::seconds(120));
    EXPECT_TRUE(output.ok()) << (output ? "" : output.error());
    // Without output there is nothing to parse; the null value returned makes the callers'
    // comparisons fail.
    if (!output) return json();
    EXPECT_EQ(output->status.code, 0) << output->err;
    return parse_json_or_discarded(output->out);
  }

  static json call(const std::string& name, const json& args) { return json{{"name", name}, {"arguments", args}}; }

  // The order matters: the read comes after the write of the same file, so its result tells
  // whether the write took place.
  static json three_calls() {
    return json::array({call("run", {{"command", "printf sdk"}}), call("write_file", {{"path", "dir/sdk.txt"}, {"content", "from sdk"}}),
                        call("read_file", {{"path", "dir/sdk.txt"}})});
  }

  // Declared before the server, which was started on world.state. Members are destroyed in reverse
  // order, so the server goes first.
  testing::ToolWorld world;
  std::unique_ptr<ToolServer> server;
};

TEST_F(SdkClient, ConnectsListsAndCallsEveryToolInFullMode) {
  world.set_policy("FIRE_LINE_MODE=full\n");
  json report = run_client({{"calls", three_calls()}});
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["serverInfo"], (json{{"name", "fennix-exec-velto"}, {"version", "2.0.0"}}));
  EXPECT_EQ(report["capabilities"], (json{{"tools", json::object()}}));
  std::vector<std::string> names;
  for (const auto& tool : report["tools"]) names.push_back(tool["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"run", "read_file", "write_file"}));
  EXPECT_EQ(report["tools"][0]["inputSchema"]["required"], json::array({"command"}));
  // printf writes no newline, so just one separates "sdk" from the stderr heading. "from sdk" is 8
  // bytes long.
  EXPECT_EQ(report["results"], json::array({"exit=0\n--- stdout ---\nsdk\n--- stderr ---\n", "Wrote 8 bytes to dir/sdk.txt", "from sdk"}));
  EXPECT_EQ(testing::read_text(world.root / "dir" / "sdk.txt"), "from sdk");
}

TEST_F(SdkClient, ReadonlyModeAndTheKillSwitchRefuseWithTheirTexts) {
  // The file exists beforehand, so reading "kept" at the end shows both that reads still work and
  // that the refused write left the content alone.
  testing::write_text(world.root / "dir" / "sdk.txt", "kept");
  world.set_policy("FIRE_LINE_MODE=readonly\n");
  EXPECT_EQ(run_client({{"calls", three_calls()}})["results"],
            json::array({"BLOCKED: FIRE_LINE_MODE=readonly (exec denied)", "BLOCKED: FIRE_LINE_MODE=readonly (mutation denied)", "kept"}));
  // The mode is full here, so the refusals can come only from the kill switch, which takes
  // precedence over it.
  world.set_policy("FIRE_LINE_MODE=full\nKILL_SWITCH=on\n");
  EXPECT_EQ(run_client({{"calls", three_calls()}})["results"],
            json::array({"BLOCKED: KILL_SWITCH=on", "BLOCKED: KILL_SWITCH=on", "kept"}));
}

TEST_F(SdkClient, GuardedCallsWaitForTheUsersAnswer) {
  // No policy: guarded. The "user" allows the command and refuses the write.
  world.on_ask = [this](const ordered_json& ask) {
    // Allows run alone, so one session of calls covers a granted and a denied request.
    bool allow = ask["tool_name"] == "run";
    testing::call(world.app, "resolve_fennix_ask", {{"requestId", ask["request_id"]}, {"allow", allow}});
  };
  json report = run_client({{"calls", three_calls()}});
  EXPECT_EQ(report["results"], json::array({"exit=0\n--- stdout ---\nsdk\n--- stderr ---\n",
                                            "BLOCKED: operator denied `write_file` (guarded fire-line)",
                                            "ERROR: No such file or directory (os error 2)"}));
  // Three calls but two questions: the read was not asked about. Its error above also shows that
  // the denied write created no file.
  EXPECT_EQ(world.event_count("fennix-ask-permission"), 2u);
}

TEST_F(SdkClient, EscapesAreRefusedAndSixteenSessionsAreServedAtOnce) {
  world.set_policy("FIRE_LINE_MODE=full\n");
  testing::write_text(world.home.root() / "secret.txt", "s");
  // A link that lies inside the root but leads out of it: the path text looks harmless, so only
  // resolving the link can reveal the escape.
  fs::create_symlink(world.home.root(), world.root / "home-link");
  // Four ways out of the root: a parent step, a link, an absolute path with a parent step in it,
  // and a working directory behind the link.
  json calls = json::array({call("read_file", {{"path", "../secret.txt"}}), call("read_file", {{"path", "home-link/secret.txt"}}),
                            call("write_file", {{"path", "/tmp/../" + (world.home.root() / "x.txt").string()}, {"content", "x"}}),
                            call("run", {{"command", "pwd"}, {"cwd", "home-link"}})});
  // These land after the four calls above, so the output of command i is expected at index 4 + i.
  for (int i = 0; i < 24; ++i) calls.push_back(call("run", {{"command", "echo " + std::to_string(i)}}));
  json report = run_client({{"calls", calls}, {"parallel", true}, {"sessions", 16}});
  std::string root = world.root.string();
  // Checked fatally before the results are indexed below.
  ASSERT_EQ(report["results"].size(), calls.size());
  EXPECT_EQ(report["results"][0], "path escapes ROOT (" + root + "): ../secret.txt");
  EXPECT_EQ(report["results"][1], "path escapes ROOT (" + root + "): home-link/secret.txt");
  EXPECT_EQ(report["results"][2].get<std::string>().rfind("path escapes ROOT (", 0), 0u);
  EXPECT_EQ(report["results"][3], "BLOCKED: path escapes ROOT (" + root + "): home-link");
  for (int i = 0; i < 24; ++i) {
    // Each number must sit at the index of its own call, which catches replies mixed up between
    // parallel calls. The blank line is echo's newline followed by the separator.
    EXPECT_EQ(report["results"][4 + i], "exit=0\n--- stdout ---\n" + std::to_string(i) + "\n\n--- stderr ---\n");
  }
  EXPECT_FALSE(fs::exists(world.home.root() / "x.txt"));
}

}  // namespace
}  // namespace velto
