// Calling a tool of a connected MCP server on a model's behalf.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"
#include "mcp/client_state.hpp"
#include "mcp/tool_names.hpp"

namespace velto {

// The readable text of a tools/call result: the "text" of each "content" element, joined
// by line feeds; the whole result as compact JSON when that gives nothing.
std::string mcp_result_text(const json& result);

struct McpCallOutcome {
  bool reached = false;  // a connection of that name was found (only such calls are audited)
  bool ok = false;
  std::string text;      // the tool's text, or the error
};

// Calls the tool through the state a run took when it started. Errors: "MCP server '<s>'
// is not connected", the request's error, or the result text when "isError" is true. The
// server's own lock is held for the request; a server whose exchange fails is stopped and
// leaves the map.
McpCallOutcome call_mcp_tool(const std::shared_ptr<const McpClientState>& state, const std::string& server,
                             const std::string& tool, const json& arguments, const CancelToken& cancel = nullptr);

}  // namespace velto
