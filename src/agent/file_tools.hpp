// The file tools of the executor: read_file, write_file, edit, apply_patch and list_dir.
// Each takes the call's arguments and answers the tool's text.
#pragma once

#include <string>

#include "agent/tool_context.hpp"

namespace velto {

// Read results and listings are cut to this many bytes (plus the truncation marker).
inline constexpr size_t kToolOutputLimit = 16000;

std::string read_file_tool(const ToolContext& context, const json& arguments);
std::string write_file_tool(const ToolContext& context, const json& arguments);
std::string edit_tool(const ToolContext& context, const json& arguments);
std::string apply_patch_tool(const ToolContext& context, const json& arguments);
std::string list_dir_tool(const ToolContext& context, const json& arguments);

}  // namespace velto
