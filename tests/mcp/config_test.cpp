/*
 * Checks how the table of tool servers is read from JSON text and where its file is looked for.
 * The parameterized test feeds one text per case and expects either a number of servers or a piece
 * of the error text. The other two tests look at the fields of a single entry and at the
 * environment variable that overrides the default path.
 */
#include "mcp/config.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace velto {
namespace {

struct ConfigCase {
  const char* name;
  std::string text;
  std::string error;  // empty: parses
  // Left at zero by the failing cases, where it is not read.
  size_t servers = 0;
};

class McpConfigParse : public ::testing::TestWithParam<ConfigCase> {};

// A case with an empty error text must parse. The others must fail with a message that contains
// the given piece, so its wording around that piece, such as the column of a syntax error, is left
// open.
TEST_P(McpConfigParse, TableOrError) {
  const auto& c = GetParam();
  auto config = parse_mcp_config(c.text);
  if (c.error.empty()) {
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->servers.size(), c.servers);
  } else {
    ASSERT_FALSE(config.ok());
    EXPECT_NE(config.error().find(c.error), std::string::npos) << config.error();
  }
}

// "servers" is an alias of "mcpServers", so giving both is a duplicate even when both are empty. A
// file with neither is valid and has no servers. One bad entry fails the whole text:
// "missing_command" has a good server "a" and still yields only the error for "b".
INSTANTIATE_TEST_SUITE_P(
    Cases, McpConfigParse,
    ::testing::Values(
        ConfigCase{"main_key", R"({"mcpServers": {"a": {"command": "x"}, "b": {"command": "y", "args": []}}})", "", 2},
        ConfigCase{"alias_key", R"({"servers": {"a": {"command": "x", "env": {}}}, "other": 1})", "", 1},
        ConfigCase{"no_table", R"({"theme": "dark"})", "", 0},
        ConfigCase{"both_keys", R"({"mcpServers": {}, "servers": {}})", "duplicate field `mcpServers`"},
        ConfigCase{"missing_command", R"({"mcpServers": {"a": {"command": "x"}, "b": {"args": ["1"]}}})",
                   "server `b`: missing field `command`"},
        ConfigCase{"command_not_text", R"({"mcpServers": {"a": {"command": ["x"]}}})", "`command` must be a text"},
        ConfigCase{"args_not_texts", R"({"mcpServers": {"a": {"command": "x", "args": ["1", 2]}}})",
                   "`args` must be a list of texts"},
        ConfigCase{"env_not_texts", R"({"mcpServers": {"a": {"command": "x", "env": {"K": 1}}}})",
                   "`env` must be an object of texts"},
        ConfigCase{"table_not_object", R"({"servers": ["a"]})", "must be an object of server entries"},
        ConfigCase{"entry_not_object", R"({"servers": {"a": "x"}})", "server `a`: expected an object"},
        ConfigCase{"top_not_object", R"([1, 2])", "expected a JSON object"},
        ConfigCase{"not_json", "{\n  \"mcpServers\": {,}\n}", "parse error at line 2, column"},
        ConfigCase{"too_deep", std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"}),
    [](const auto& info) { return std::string(info.param.name); });

// The unknown field "extra" is ignored rather than refused.
TEST(McpConfig, EntryFieldsAreRead) {
  auto config = parse_mcp_config(
      R"({"mcpServers": {"fs": {"command": "npx", "args": ["-y", "server"], "env": {"ROOT": "/w"}, "extra": 1}}})");
  ASSERT_TRUE(config.ok()) << config.error();
  ASSERT_EQ(config->servers.size(), 1u);
  // The servers are a sequence of name and entry pairs, so the first is reached by index.
  const auto& [name, server] = config->servers[0];
  EXPECT_EQ(name, "fs");
  EXPECT_EQ(server.command, "npx");
  EXPECT_EQ(server.args, (std::vector<std::string>{"-y", "server"}));
  EXPECT_EQ(server.env, (std::map<std::string, std::string>{{"ROOT", "/w"}}));
}

// A variable that is unset or holds only blanks means the default file. Each block ends the life
// of its ScopedEnv before the next value is set.
TEST(McpConfig, PathFromVariableOrConfigFolder) {
  // Must come before default_path, which is taken from this temporary home.
  testing::TempHome home;
  auto default_path = home.data_folder() / "mcp_servers.json";
  {
    testing::ScopedEnv unset("ZADORUZA_MCP_CONFIG", std::nullopt);
    EXPECT_EQ(mcp_config_path(), default_path);
  }
  {
    testing::ScopedEnv blank("ZADORUZA_MCP_CONFIG", " \t ");
    EXPECT_EQ(mcp_config_path(), default_path);
  }
  {
    testing::ScopedEnv given("ZADORUZA_MCP_CONFIG", " /etc/velto/mcp.json");
    // A value that is not blank is used as it stands, leading space included.
    EXPECT_EQ(mcp_config_path(), std::filesystem::path(" /etc/velto/mcp.json"));
  }
}

}  // namespace
}  // namespace velto
