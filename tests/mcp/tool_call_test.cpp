/*
 * Makes tool calls against a scripted fake server running as a child process, and checks the
 * helpers that turn a result into text and split a tool id. A test connects the fake in one mode,
 * calls a tool and then looks at both the outcome and the state's server map. A server that
 * answers, even with a tool error, stays in the map, and so does one whose call was cancelled. A
 * closed connection or a missed deadline removes it, and later calls report it as not connected
 * without reaching anything.
 */
#include "mcp/tool_call.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "mcp/connect.hpp"
#include "mcp/mcp_test_support.hpp"
#include "support/process_table.hpp"

namespace velto {
namespace {

using testing::fake_mcp_entry;
using testing::write_mcp_config;

struct TextCase {
  const char* name;
  json result;
  std::string text;
};

class McpResultText : public ::testing::TestWithParam<TextCase> {};

TEST_P(McpResultText, JoinsTextsOrFallsBackToJson) {
  EXPECT_EQ(mcp_result_text(GetParam().result), GetParam().text);
}

// Entries with a string text are joined by newlines, even without a type. In the first case the
// image has no text and 7 is not a string, which leaves "a\nb". An empty text adds no line, so the
// second case gives "b" and not "\nb". When there is no text to take, the whole result is returned
// as JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, McpResultText,
    ::testing::Values(
        TextCase{"texts_joined",
                 json::parse(R"({"content":[{"type":"text","text":"a"},{"type":"image"},{"text":7},{"text":"b"}]})"),
                 "a\nb"},
        TextCase{"empty_first_text", json::parse(R"({"content":[{"text":""},{"text":"b"}]})"), "b"},
        TextCase{"empty_content", json::parse(R"({"content":[],"isError":false})"), R"({"content":[],"isError":false})"},
        TextCase{"no_content", json::parse(R"({"value":1})"), R"({"value":1})"},
        TextCase{"content_not_array", json::parse(R"({"content":"x"})"), R"({"content":"x"})"},
        TextCase{"not_object", json::parse("[1]"), "[1]"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SplitCase {
  const char* name;
  std::string tool;
  std::string server;  // empty: refused
  std::string tool_part;
};

class McpSplitName : public ::testing::TestWithParam<SplitCase> {};

TEST_P(McpSplitName, AtTheFirstSeparator) {
  const auto& c = GetParam();
  auto split = split_mcp_tool_name(c.tool);
  if (c.server.empty()) {
    ASSERT_FALSE(split.ok());
    EXPECT_EQ(split.error(), "not an MCP tool id: " + c.tool);
  } else {
    ASSERT_TRUE(split.ok()) << split.error();
    EXPECT_EQ(split->first, c.server);
    EXPECT_EQ(split->second, c.tool_part);
  }
}

// The search for the separator starts after the mcp__ prefix. For mcp__fs__read__all the rest is
// fs__read__all, cut at its first double underscore into fs and read__all. For mcp____read the
// rest is __read, so the server part is empty and the id is refused.
INSTANTIATE_TEST_SUITE_P(Cases, McpSplitName,
                         ::testing::Values(SplitCase{"plain", "mcp__fs__read", "fs", "read"},
                                           SplitCase{"tool_keeps_second", "mcp__fs__read__all", "fs", "read__all"},
                                           SplitCase{"no_prefix", "fs__read", "", ""},
                                           SplitCase{"no_separator", "mcp__fsread", "", ""},
                                           SplitCase{"empty_tool", "mcp__fs__", "", ""},
                                           SplitCase{"empty_server", "mcp____read", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A client state connected to the fake in one mode.
std::shared_ptr<const McpClientState> connect_fake(const testing::TempHome& home, const std::string& mode,
                                                   McpDeadlines deadlines = testing::patient_deadlines()) {
  auto result = connect_configured_servers(write_mcp_config(home.root(), {{"fake", fake_mcp_entry(mode)}}), deadlines);
  // These checks are EXPECT and not ASSERT because a fatal gtest assertion returns without a value
  // and does not compile in a function that returns one.
  EXPECT_TRUE(result.errors.empty()) << result.errors[0];
  EXPECT_EQ(result.state->servers.count("fake"), 1u);
  return result.state;
}

struct CallCase {
  const char* tool;
  json arguments;
  bool ok;
  std::string text;
};

TEST(McpToolCall, AnswersThroughTheNoise) {
  testing::TempHome home;
  auto state = connect_fake(home, "ok");
  // The echoed arguments come back with n before text, though they are given the other way round.
  // The server receives sub__tool whole, since the tool name is passed apart from the server name.
  // The bad_byte case expects the bytes EF BF BD after "caf", which is U+FFFD, the UTF-8
  // replacement character.
  const CallCase cases[] = {
      {"echo", {{"text", "hi"}, {"n", 2}}, true, R"({"n":2,"text":"hi"})"},
      {"mixed_content", json::object(), true, "first\nsecond"},
      {"empty_content", json::object(), true, R"({"content":[],"structured":true})"},
      {"is_error", json::object(), false, "tool failed"},
      {"sub__tool", json::object(), true, "called sub__tool"},
      {"bad_byte", json::object(), true, "caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto outcome = call_mcp_tool(state, "fake", c.tool, c.arguments);
    EXPECT_TRUE(outcome.reached) << c.tool;
    EXPECT_EQ(outcome.ok, c.ok) << c.tool;
    EXPECT_EQ(outcome.text, c.text) << c.tool;
  }
  EXPECT_EQ(state->servers.count("fake"), 1u);
}

TEST(McpToolCall, UnknownServerIsNotReached) {
  testing::TempHome home;
  auto state = connect_fake(home, "ok");
  // A null state is handled like a state whose map lacks the server: the same text, and reached is
  // false.
  for (const auto& target : {state, std::shared_ptr<const McpClientState>()}) {
    auto outcome = call_mcp_tool(target, "nope", "echo", json::object());
    EXPECT_FALSE(outcome.reached);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "MCP server 'nope' is not connected");
  }
}

struct BrokenCase {
  const char* mode;
  std::string error;
};

class McpBrokenServer : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(McpBrokenServer, IsStoppedAndLeavesTheMap) {
  testing::TempHome home;
  // Connecting is patient; the call's deadline is short for the server that never answers.
  auto state = connect_fake(home, GetParam().mode, McpDeadlines{std::chrono::seconds(60), std::chrono::seconds(1)});
  auto outcome = call_mcp_tool(state, "fake", "echo", json::object());
  // The server was in the map when the call began, so the call counts as reached although no
  // answer came.
  EXPECT_TRUE(outcome.reached);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, GetParam().error);
  EXPECT_TRUE(state->servers.empty());
  // There is no waiting here, so call_mcp_tool has to end and reap the child before it returns.
  EXPECT_TRUE(testing::child_processes().empty()) << "the failed server was left running or unreaped";

  auto again = call_mcp_tool(state, "fake", "echo", json::object());
  EXPECT_FALSE(again.reached);
  EXPECT_EQ(again.text, "MCP server 'fake' is not connected");
}

INSTANTIATE_TEST_SUITE_P(Modes, McpBrokenServer,
                         ::testing::Values(BrokenCase{"exit-on-call", "server closed the connection"},
                                           BrokenCase{"silent-on-call", "no response from server within 1 s"}),
                         [](const auto& info) {
                           std::string name = info.param.mode;
                           // gtest accepts only letters, digits and underscores in the name of a
                           // parameterised case, so exit-on-call becomes exit_on_call.
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

TEST(McpToolCall, ServerThatDiedBetweenCalls) {
  testing::TempHome home;
  auto state = connect_fake(home, "ok");
  pid_t server = state->servers.at("fake")->child.pid();
  ::kill(server, SIGKILL);
  // Waits until the child is seen to have exited, for 20 s at most, so that the call meets a dead
  // process and does not race with the signal. Nothing removes the map entry before the call,
  // which is why at("fake") still works in the loop.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!state->servers.at("fake")->child.has_exited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto outcome = call_mcp_tool(state, "fake", "echo", json::object());
  EXPECT_TRUE(outcome.reached);
  EXPECT_EQ(outcome.text, "server closed the connection");
  EXPECT_TRUE(state->servers.empty());
  EXPECT_TRUE(testing::child_processes().empty());
}

TEST(McpToolCall, CancelledCallKeepsTheServer) {
  testing::TempHome home;
  auto state = connect_fake(home, "silent-on-call");
  auto cancel = CancellationToken::make();
  // The call blocks this thread, so the token is cancelled from another one after 200 ms. The call
  // deadline is the patient 60 s, which leaves the cancellation as the thing that ends the wait.
  // The lambda keeps its own copy of the shared token.
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel->cancel();
  });
  auto outcome = call_mcp_tool(state, "fake", "echo", json::object(), cancel);
  // Joined before the checks, because destroying a thread that is still joinable ends the program.
  canceller.join();
  EXPECT_TRUE(outcome.reached);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "cancelled");
  // Unlike a missed deadline, a cancelled call says nothing against the server, so it stays
  // available for the next one.
  EXPECT_EQ(state->servers.count("fake"), 1u);
}

}  // namespace
}  // namespace velto
