// The names under which MCP tools are offered to models: "mcp__" + server + "__" + tool.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace velto {

inline constexpr std::string_view kMcpToolPrefix = "mcp__";

std::string mcp_tool_name(std::string_view server, std::string_view tool);

// (server, tool): the text after the prefix split at its first "__". Fails with
// "not an MCP tool id: <name>" without the prefix, without "__" or with an empty part, so a
// server whose name holds "__" cannot be reached by its tools.
Result<std::pair<std::string, std::string>> split_mcp_tool_name(std::string_view name);

}  // namespace velto
