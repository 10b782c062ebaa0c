// Runs one tool call of the coding agent's model against the workspace and answers the
// text the model gets back: "[ok] ..." for a change, "[error] ..." for a failure, the
// content itself for tools that read. No failure of a tool ends the agent.
#pragma once

#include <string>
#include <string_view>

#include "agent/conversation.hpp"
#include "agent/tool_context.hpp"

namespace velto {

// Blocks until the tool is done (child processes, service requests and sub-agents
// included); a cancelled run ends the wait early, and the caller checks its token.
std::string execute_tool_call(ToolContext& context, const ToolCall& call);

// The argument's text when the member exists and is a JSON string, else "" (numbers,
// booleans, arrays and objects count as missing).
std::string tool_arg_text(const json& arguments, std::string_view key);

}  // namespace velto
