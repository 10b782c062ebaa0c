#include "mcp/model_tools.hpp"

#include <shared_mutex>

#include "app/app_state.hpp"
#include "mcp/tool_names.hpp"

namespace velto {

std::vector<json> mcp_tools_as_model_tools(const std::vector<McpTool>& tools) {
  std::vector<json> specs;
  specs.reserve(tools.size());
  for (const auto& tool : tools) {
    // A schema that does not parse is passed on as the text the server sent.
    json schema = parse_json_or_discarded(tool.input_schema_json);
    if (schema.is_discarded()) schema = tool.input_schema_json;
    specs.push_back({{"name", mcp_tool_name(tool.server, tool.name)},
                     {"description", "[MCP:" + tool.server + "] " + tool.description},
                     {"parameters", std::move(schema)}});
  }
  return specs;
}

CommandResult mcp_tools_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  std::shared_ptr<const McpClientState> mcp;
  {
    std::shared_lock guard(state->mcp_lock);
    mcp = state->mcp;
  }
  ordered_json names = ordered_json::array();
  if (!mcp) return names;
  for (const auto& spec : mcp_tools_as_model_tools(mcp->tools)) {
    if (spec["name"].is_string()) names.push_back(spec["name"].get<std::string>());
  }
  return names;
}

}  // namespace velto
