/*
 * Finds a server by name, sends it tools/call and reduces the reply to text and two flags.
 * servers_lock covers only the map and the connection's lock covers the exchange; they are never
 * held together, so a slow tool delays only calls to its own server. The shared_ptr keeps a
 * connection valid while another call removes it from the map.
 */
#include "mcp/tool_call.hpp"

#include "mcp/json_rpc.hpp"

namespace velto {
namespace {

std::shared_ptr<McpServerConn> find_connection(const McpClientState& state, const std::string& server) {
  std::lock_guard guard(state.servers_lock);
  auto found = state.servers.find(server);
  return found == state.servers.end() ? nullptr : found->second;
}

void drop_connection(const McpClientState& state, const std::shared_ptr<McpServerConn>& conn) {
  std::lock_guard guard(state.servers_lock);
  auto found = state.servers.find(conn->name);
  // Comparing the pointers makes a repeated drop harmless and leaves alone a different connection
  // stored under the same name.
  if (found != state.servers.end() && found->second == conn) state.servers.erase(found);
}

}  // namespace

std::string mcp_result_text(const json& result) {
  std::string joined;
  if (result.is_object()) {
    auto content = result.find("content");
    if (content != result.end() && content->is_array()) {
      for (const auto& element : *content) {
        if (!element.is_object()) continue;
        auto text = element.find("text");
        if (text == element.end() || !text->is_string()) continue;
        // The separator depends on the text so far, so leading empty texts add no blank line: ""
        // then "a" gives "a", but "a" then "" gives "a" and a line feed.
        if (!joined.empty()) joined += "\n";
        joined += text->get<std::string>();
      }
    }
  }
  return joined.empty() ? dump_compact(result) : joined;
}

McpCallOutcome call_mcp_tool(const std::shared_ptr<const McpClientState>& state, const std::string& server,
                             const std::string& tool, const json& arguments, const CancelToken& cancel) {
  McpCallOutcome out;
  auto conn = state ? find_connection(*state, server) : nullptr;
  if (!conn) {
    out.text = "MCP server '" + server + "' is not connected";
    return out;
  }
  out.reached = true;
  // A placeholder, as the result must outlive the locked block that assigns it.
  Result<json> result = fail("");
  bool broken = false;
  {
    std::lock_guard guard(conn->lock);
    // A server that has ended since its last call is stopped and reaped before anything is sent.
    if (!conn->broken && conn->child.has_exited()) {
      conn->broken = true;
      conn->child.stop();
    }
    result = mcp_request(*conn, "tools/call", json{{"arguments", arguments}, {"name", tool}},
                         state->deadlines.call, cancel);
    // Read under the lock: another call on this server may be writing it.
    broken = conn->broken;
  }
  if (broken) drop_connection(*state, conn);
  if (!result) {
    out.text = result.error();
    return out;
  }
  auto is_error = result->find("isError");
  // Only the JSON boolean true marks a failure; a missing member or the string "true" leaves the
  // call ok.
  out.ok = !(is_error != result->end() && *is_error == true);
  out.text = mcp_result_text(*result);
  return out;
}

}  // namespace velto
