// The MCP client's configuration file: which servers to start, and how.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace velto {

// One server entry: the program, its arguments and variables added to its environment.
struct ServerCfg {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// The server table, in the order the servers are connected (by name).
struct McpConfig {
  std::vector<std::pair<std::string, ServerCfg>> servers;
};

// "ZADORUZA_MCP_CONFIG" when it is not blank (used untrimmed), else "mcp_servers.json" in
// the application configuration folder, else in the temporary folder.
std::filesystem::path mcp_config_path();

// Parses the file's text. The table sits under "mcpServers" or "servers" (not both); an
// entry needs a "command" text; "args" is a list of texts and "env" an object of texts.
// Fails with the reason (the caller adds the path).
Result<McpConfig> parse_mcp_config(std::string_view text);

}  // namespace velto
