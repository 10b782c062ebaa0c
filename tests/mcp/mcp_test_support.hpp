// Configuration files and deadlines shared by the MCP client tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "mcp/client_state.hpp"
#include "support/protocol_peers.hpp"
#include "support/test_env.hpp"

namespace velto::testing {

// A server entry that runs the scriptable fake in one of its modes.
inline json fake_mcp_entry(const std::string& mode) {
  return {{"command", node_program()}, {"args", {fake_mcp_server_script().string(), mode}}};
}

// A server entry that runs an installed npm server through its package's bin.
inline json npm_mcp_entry(const std::string& bin, json args = json::array()) {
  return {{"command", (protocol_servers_bin() / bin).string()}, {"args", std::move(args)}};
}

inline json sdk_test_server_entry() {
  return {{"command", node_program()}, {"args", {(protocol_servers_folder() / "sdk_test_server.mjs").string()}}};
}

inline std::filesystem::path write_mcp_config(const std::filesystem::path& folder, const json& servers) {
  auto path = folder / "mcp_servers.json";
  write_text(path, json{{"mcpServers", servers}}.dump());
  return path;
}

// Deadlines for servers that answer: generous, since they only matter when the code is broken.
inline McpDeadlines patient_deadlines() { return McpDeadlines{std::chrono::seconds(60), std::chrono::seconds(60)}; }

// Deadlines for servers that are expected never to answer.
inline McpDeadlines short_deadlines() { return McpDeadlines{std::chrono::seconds(1), std::chrono::seconds(1)}; }

}  // namespace velto::testing
