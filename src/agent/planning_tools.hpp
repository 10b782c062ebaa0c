// The planning tools: `update_plan` publishes the agent's plan to the interface, and
// `list_options` shows the companion service's tool catalogue.
#pragma once

#include <string>

#include "agent/tool_context.hpp"

namespace velto {

// Emits "agent-plan" {id, steps}, records the plan with the companion service in the
// background and answers "[ok] plan updated — <done>/<total> steps done.".
std::string update_plan_tool(const ToolContext& context, const json& arguments);

// The catalogue (of one category when "category" is given), or
// "[options] catalog unavailable (velto-services not running).".
std::string list_options_tool(const ToolContext& context, const json& arguments);

}  // namespace velto
