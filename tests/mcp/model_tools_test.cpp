/*
 * Checks the names the mcp_tools command returns as the state goes from unmanaged to empty to
 * connected, and the model specs built from the same tool entries.
 */
#include "mcp/model_tools.hpp"

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

TEST(McpTools, NamesFollowTheConnectedState) {
  testing::TempHome home;
  App app;
  EXPECT_EQ(testing::call(app, "mcp_tools").error(),
            "state not managed for field `state` on command `mcp_tools`. You must call `.manage()` before using this "
            "command");
  register_managed_states(app);
  EXPECT_EQ(testing::call(app, "mcp_tools").value, ordered_json::array());

  auto state = app.states().get<AppState>();
  auto connected = std::make_shared<McpClientState>();
  // The second tool has a null schema, and the last check expects it to reach the spec as null,
  // not as an empty object.
  connected->tools = {{"fs", "read", "Reads a file", json{{"type", "object"}}},
                      {"git", "log", "History", nullptr}};
  {
    // The pointer is swapped under the exclusive lock, and the scope ends before the next command
    // call so that the lock is free again by then.
    std::unique_lock guard(state->mcp_lock);
    state->mcp = connected;
  }
  EXPECT_EQ(testing::call(app, "mcp_tools").value, ordered_json({"mcp__fs__read", "mcp__git__log"}));

  auto specs = mcp_tools_as_model_tools(connected->tools);
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0], (json{{"name", "mcp__fs__read"},
                            {"description", "[MCP:fs] Reads a file"},
                            {"parameters", {{"type", "object"}}}}));
  EXPECT_TRUE(specs[1]["parameters"].is_null());
}

}  // namespace
}  // namespace velto
