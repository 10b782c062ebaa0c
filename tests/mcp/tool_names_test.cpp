/*
 * Checks that a tool id splits at the first double underscore after its prefix, that malformed ids
 * are refused with the id in the error, and that joining the two parts gives the same id again.
 */
#include "mcp/tool_names.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(McpToolNames, SplitAtTheFirstDoubleUnderscore) {
  struct Case {
    const char* name;
    const char* server;  // null: refused
    const char* tool;
  };
  // The prefix is compared with its case, so MCP__fs__read is refused.
  const Case cases[] = {
      {"mcp__fs__read_file", "fs", "read_file"},
      {"mcp__srv__tool__extra", "srv", "tool__extra"},
      {"mcp__srv__", nullptr, nullptr},
      {"mcp____tool", nullptr, nullptr},
      {"mcp__no_separator", nullptr, nullptr},
      {"read_file", nullptr, nullptr},
      {"MCP__fs__read", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto split = split_mcp_tool_name(c.name);
    if (c.server == nullptr) {
      ASSERT_FALSE(split) << c.name;
      EXPECT_EQ(split.error(), std::string("not an MCP tool id: ") + c.name);
    } else {
      ASSERT_TRUE(split) << c.name;
      EXPECT_EQ(split->first, c.server);
      EXPECT_EQ(split->second, c.tool);
      EXPECT_EQ(mcp_tool_name(split->first, split->second), c.name);
    }
  }
}

}  // namespace
}  // namespace velto
