// The tools of the connected MCP servers as the agents' models see them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "mcp/client_state.hpp"

namespace velto {

// Whether every model provider takes this as a tool name: 1 to 64 ASCII letters, digits,
// '_' and '-' (the strictest of their rules).
bool is_model_tool_name(std::string_view name);

// One {"name": "mcp__<server>__<tool>", "description": "[MCP:<server>] <description>",
// "parameters": <input schema>} per tool, in the list's order.
std::vector<json> mcp_tools_as_model_tools(const std::vector<McpTool>& tools);

// The model tool names of the current MCP client state ([] before any server connected).
CommandResult mcp_tools_command(CommandCall& call);

}  // namespace velto
