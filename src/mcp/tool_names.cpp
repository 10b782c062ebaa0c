/*
 * Joins a server and a tool into one name for models and splits such a name back into its two
 * parts.
 */
#include "mcp/tool_names.hpp"

namespace velto {

std::string mcp_tool_name(std::string_view server, std::string_view tool) {
  std::string name(kMcpToolPrefix);
  name.append(server).append("__").append(tool);
  return name;
}

Result<std::pair<std::string, std::string>> split_mcp_tool_name(std::string_view name) {
  auto refused = [&] { return fail("not an MCP tool id: " + std::string(name)); };
  if (name.substr(0, kMcpToolPrefix.size()) != kMcpToolPrefix) return refused();
  std::string_view rest = name.substr(kMcpToolPrefix.size());
  // The first separator decides, so "mcp__files__read__all" gives "files" and "read__all"; a tool
  // name may contain "__" itself.
  size_t split = rest.find("__");
  if (split == std::string_view::npos) return refused();
  std::string_view server = rest.substr(0, split);
  std::string_view tool = rest.substr(split + 2);
  if (server.empty() || tool.empty()) return refused();
  return std::pair<std::string, std::string>(server, tool);
}

}  // namespace velto
