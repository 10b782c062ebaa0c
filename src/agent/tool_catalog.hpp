// The tools the coding agent's model is offered: the thirteen built-in tools of the tool
// executor and the sub-agent tool. The texts are what the model reads to choose and fill its
// calls, and the executor reads exactly the argument keys named here.
#pragma once

#include <vector>

#include "base/json.hpp"

namespace velto {

inline constexpr size_t kBuiltinToolCount = 13;

// read_file, write_file, edit, apply_patch, list_dir, grep, semantic_search, definition,
// references, outline, run_command, list_options, update_plan: each {"description", "name",
// "parameters"}, built afresh on every call.
std::vector<json> builtin_tool_specs();

// The `invoke_self` tool description, appended last when the agent may spawn sub-agents.
json invoke_self_tool_spec();

}  // namespace velto
