/*
 * Turns the configuration file into running MCP servers and a published client state. Each
 * configured server is spawned, initialised and asked for its tools page by page, and those tools
 * are filtered before they join the shared list. Problems are collected as text instead of ending
 * the run, so one bad server does not keep the others out. The new state is built before other
 * threads can see it, swapped into AppState under mcp_lock, and announced only after the swap.
 */
#include "mcp/connect.hpp"

#include <set>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "base/records.hpp"
#include "base/text.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/model_tools.hpp"
#include "mcp/tool_names.hpp"
#include "providers/key_variables.hpp"

namespace velto {
namespace {

// A server that pages its tool list is followed this many pages at most.
constexpr int kMaxToolPages = 100;

json initialize_params() {
  return {{"capabilities", json::object()},
          {"clientInfo", {{"name", "ZadorUZA"}, {"version", "0.1.0"}}},
          {"protocolVersion", "2024-11-05"}};
}

// A missing member and one that is not a string both come back empty, so callers need a single
// check for "not usable".
std::string text_member(const json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Appends to `tools`, so successive pages add up in one list. Malformed elements are skipped one
// by one and do not fail the page.
void collect_tools(const std::string& server, const json& result, std::vector<McpTool>& tools) {
  auto listed = result.find("tools");
  if (listed == result.end() || !listed->is_array()) return;
  for (const auto& element : *listed) {
    if (!element.is_object()) continue;
    McpTool tool;
    tool.server = server;
    tool.name = text_member(element, "name");
    if (tool.name.empty()) continue;
    tool.description = text_member(element, "description");
    if (auto schema = element.find("inputSchema"); schema != element.end()) tool.input_schema = *schema;
    tools.push_back(std::move(tool));
  }
}

// The first request has empty params; each later one carries the cursor from the answer before it.
// A failure on a later page discards the pages already read, while reaching the page cap returns
// what was gathered. The time limit applies to each page, not to the whole listing.
Result<std::vector<McpTool>> list_tools(McpServerConn& conn, const McpDeadlines& deadlines) {
  std::vector<McpTool> tools;
  json params = json::object();
  for (int page = 0; page < kMaxToolPages; ++page) {
    auto result = mcp_request(conn, "tools/list", params, deadlines.start);
    if (!result) return result.failure();
    collect_tools(conn.name, *result, tools);
    std::string cursor = result->is_object() ? text_member(*result, "nextCursor") : std::string();
    if (cursor.empty()) break;
    params = {{"cursor", cursor}};
  }
  return tools;
}

// Server names become part of every tool name, and "__" separates the two.
bool usable_server_name(const std::string& name) {
  // A name such as "a__b" is refused because "mcp__a__b__t" would split into server "a" and tool
  // "b__t".
  return is_model_tool_name(name) && name.find("__") == std::string::npos;
}

// Keeps the tools whose model names every provider accepts, once each.
std::vector<McpTool> usable_tools(std::vector<McpTool> listed, std::vector<std::string>& errors) {
  // The duplicate check compares bare tool names, which is enough because `listed` comes from one
  // server. The first listing wins.
  std::vector<McpTool> kept;
  std::set<std::string> seen;
  for (auto& tool : listed) {
    std::string model_name = mcp_tool_name(tool.server, tool.name);
    // The limit covers the whole name: with server "files", the prefix, the name and the separator
    // take 5 + 5 + 2 characters, leaving 52 for the tool.
    if (!is_model_tool_name(model_name)) {
      errors.push_back(tool.server + ": tool '" + tool.name + "' left out: " + model_name +
                       " is not a tool name model providers accept (letters, digits, '_' and '-', at most 64)");
    } else if (!seen.insert(tool.name).second) {
      errors.push_back(tool.server + ": tool '" + tool.name + "' left out: the server lists it twice");
    } else {
      kept.push_back(std::move(tool));
    }
  }
  return kept;
}

}  // namespace

Result<McpServerTools> connect_mcp_server(const std::string& name, const ServerCfg& server,
                                          const McpDeadlines& deadlines) {
  process::SpawnOptions options;
  options.argv.push_back(server.command);
  options.argv.insert(options.argv.end(), server.args.begin(), server.args.end());
  options.env = server.env;
  options.env_remove = provider_key_variables();
  options.err = process::Stdio::null;
  auto child = process::StdioChild::start(std::move(options));
  if (!child) return fail("spawn " + server.command + ": " + child.error());

  // The connection owns the child from here on, so each early return below releases both.
  auto conn = std::make_shared<McpServerConn>();
  conn->name = name;
  conn->child = std::move(*child);
  // The protocol fixes this order: the server must answer initialize before it gets the
  // initialized notification, and tools are listed after that.
  if (auto init = mcp_request(*conn, "initialize", initialize_params(), deadlines.start); !init) {
    return init.failure();
  }
  if (auto sent = mcp_notify(*conn, "notifications/initialized", json::object(), deadlines.start); !sent) {
    return sent.failure();
  }
  auto tools = list_tools(*conn, deadlines);
  if (!tools) return tools.failure();
  return McpServerTools{std::move(conn), std::move(*tools)};
}

McpBootstrap connect_configured_servers(const std::filesystem::path& config_path, const McpDeadlines& deadlines) {
  McpBootstrap out;
  // Created before anything can fail, so every return carries a state and connect_mcp_servers can
  // use it without a null check.
  out.state = std::make_shared<McpClientState>();
  out.state->deadlines = deadlines;
  auto text = read_file(config_path);
  // Text that is not valid UTF-8 is treated like an unreadable file: no servers and no error.
  if (!text || !text::is_valid_utf8(*text)) return out;
  auto config = parse_mcp_config(*text);
  if (!config) {
    out.errors.push_back("parse " + config_path.string() + ": " + config.error());
    return out;
  }
  for (const auto& [name, server] : config->servers) {
    if (!usable_server_name(name)) {
      out.errors.push_back(name + ": server names may hold only letters, digits, '-' and single '_' "
                                  "(they become part of tool names)");
      continue;
    }
    auto connected = connect_mcp_server(name, server, deadlines);
    if (!connected) {
      out.errors.push_back(name + ": " + connected.error());
      continue;
    }
    for (auto& tool : usable_tools(std::move(connected->tools), out.errors)) out.state->tools.push_back(std::move(tool));
    // No servers_lock is needed yet, as this state has not been shared.
    out.state->servers[name] = std::move(connected->conn);
  }
  return out;
}

void connect_mcp_servers(App& app, const McpDeadlines& deadlines) {
  auto state = app.states().get<AppState>();
  if (!state) return;
  McpBootstrap bootstrap = connect_configured_servers(mcp_config_path(), deadlines);
  size_t tool_count = mcp_tools_as_model_tools(bootstrap.state->tools).size();
  {
    // The slow connecting is already done, so readers of the state wait only for a pointer
    // assignment. A run that holds the previous state keeps it alive through its own shared_ptr.
    std::unique_lock guard(state->mcp_lock);
    state->mcp = bootstrap.state;
  }
  // Sent after the lock is released, so a listener that asks for the tool names at once finds the
  // new state.
  app.emit("mcp-ready", ordered_json{{"errors", bootstrap.errors}, {"tools", tool_count}});
}

}  // namespace velto
