/*
 * Turns the MCP tools into the specs that models receive and checks names against the providers'
 * rules. The command lists names from those same specs, so it shows what a model would be offered.
 */
#include "mcp/model_tools.hpp"

#include <shared_mutex>

#include "app/app_state.hpp"
#include "mcp/tool_names.hpp"

namespace velto {

namespace {
constexpr size_t kMaxModelToolName = 64;
}

bool is_model_tool_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxModelToolName) return false;
  // Explicit ranges keep the test independent of the locale and refuse every byte of a non-ASCII
  // character.
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<json> mcp_tools_as_model_tools(const std::vector<McpTool>& tools) {
  std::vector<json> specs;
  specs.reserve(tools.size());
  for (const auto& tool : tools) {
    specs.push_back({{"name", mcp_tool_name(tool.server, tool.name)},
                     {"description", "[MCP:" + tool.server + "] " + tool.description},
                     {"parameters", tool.input_schema}});
  }
  return specs;
}

CommandResult mcp_tools_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  std::shared_ptr<const McpClientState> mcp;
  {
    std::shared_lock guard(state->mcp_lock);
    // Copying the pointer keeps this state alive after the lock is released, even if a reconnect
    // replaces it.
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
