// The connected MCP servers and their tools, as the agent runtime sees them.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"

namespace velto {

struct McpTool {
  std::string server;
  std::string name;
  std::string description;
  std::string input_schema_json;  // the server's schema, kept as text
};

struct McpClientState {
  std::vector<McpTool> tools;
  std::vector<std::string> servers;
};

}  // namespace velto
