/*
 * Turns the name in a tool call into a function call and hands back the text. execute_tool_call
 * tries invoke_self, then the MCP prefix, then three tools called directly, and last the
 * kPathTools table; a name that matches none gets an "[error]" text. After a table tool has run,
 * remember_path adds the path of a successful read or change to context.seen_paths, the set
 * guard_tool_call consults before an existing file is changed.
 */
#include "agent/tool_executor.hpp"

#include "agent/command_tools.hpp"
#include "agent/file_tools.hpp"
#include "agent/mcp_tool_call.hpp"
#include "agent/planning_tools.hpp"
#include "agent/search_tools.hpp"
#include "base/text.hpp"
#include "mcp/tool_names.hpp"

namespace velto {
namespace {

using ToolBody = std::string (*)(const ToolContext&, const json&);

// The name must equal the one in builtin_tool_specs, or the model's call falls through to the
// unknown-tool answer.
struct BuiltinTool {
  std::string_view name;
  ToolBody body;
};

// Fixes the operation, so that lsp_tool fits the two-argument ToolBody signature of the table.
std::string definition_tool(const ToolContext& context, const json& arguments) {
  return lsp_tool(context, LspOperation::definition, arguments);
}
std::string references_tool(const ToolContext& context, const json& arguments) {
  return lsp_tool(context, LspOperation::references, arguments);
}
std::string outline_tool(const ToolContext& context, const json& arguments) {
  return lsp_tool(context, LspOperation::outline, arguments);
}

// The tools whose results mark their "path" as seen, in dispatch order.
constexpr BuiltinTool kPathTools[] = {
    {"read_file", read_file_tool}, {"write_file", write_file_tool},   {"edit", edit_tool},
    {"apply_patch", apply_patch_tool}, {"list_dir", list_dir_tool},   {"grep", grep_tool},
    {"run_command", run_command_tool}, {"definition", definition_tool}, {"references", references_tool},
    {"outline", outline_tool},
};

// A successful read, write, edit or patch marks the file as seen; a failed read or a
// listing does not.
void remember_path(ToolContext& context, std::string_view tool, const json& arguments, const std::string& result) {
  if (!arguments.is_object()) return;
  auto path = arguments.find("path");
  if (path == arguments.end() || !path->is_string()) return;
  // read_file answers with bare content, so its success shows only in the absence of "[error]",
  // while a change announces itself with "[ok]".
  bool seen = (tool == "read_file" && !text::starts_with(result, "[error]")) || text::starts_with(result, "[ok]");
  if (seen) context.seen_paths.insert(path_key(path->get<std::string>()));
}

}  // namespace

std::string tool_arg_text(const json& arguments, std::string_view key) {
  if (!arguments.is_object()) return {};
  auto found = arguments.find(key);
  // Reading a non-string value as std::string would throw, so a number under the key, as in
  // {"path": 5}, stops here and gives an empty text.
  if (found == arguments.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

std::string execute_tool_call(ToolContext& context, const ToolCall& call) {
  const std::string& name = call.name;
  const json& arguments = call.arguments;
  if (name == "invoke_self") {
    // A model may call the tool without having been offered it; the answer then reads like that
    // for any unknown name.
    if (!context.invoke_self) return "[error] unknown tool 'invoke_self'";
    return context.invoke_self(arguments);
  }
  // Tested before the built-in names, so no built-in name may begin with this prefix.
  if (text::starts_with(name, kMcpToolPrefix)) return mcp_tool_call(context, name, arguments);
  if (name == "list_options") return list_options_tool(context, arguments);
  if (name == "update_plan") return update_plan_tool(context, arguments);
  if (name == "semantic_search") return semantic_search_tool(context, arguments);
  for (const auto& tool : kPathTools) {
    if (name != tool.name) continue;
    std::string result = tool.body(context, arguments);
    remember_path(context, tool.name, arguments, result);
    return result;
  }
  return "[error] unknown tool '" + name + "'";
}

}  // namespace velto
