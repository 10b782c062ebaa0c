// The MCP client's start-up: read the configuration, start and initialise each server,
// collect its tools, publish the client state and announce "mcp-ready".
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "mcp/client_state.hpp"
#include "mcp/config.hpp"

namespace velto {

class App;

struct McpServerTools {
  std::shared_ptr<McpServerConn> conn;
  std::vector<McpTool> tools;  // in the server's order, as listed
};

// Starts one server from its argument vector (no shell; the environment without the
// provider keys, with the entry's "env" on top; standard error discarded), then
// initialize, notifications/initialized and tools/list, each within `deadlines.start`.
// A failure after the start stops (kills and reaps) the server.
Result<McpServerTools> connect_mcp_server(const std::string& name, const ServerCfg& server,
                                          const McpDeadlines& deadlines);

struct McpBootstrap {
  std::shared_ptr<McpClientState> state;
  std::vector<std::string> errors;  // in the order the problems arose
};

// Reads the configuration file (an unreadable file is silent; one that does not parse gives
// "parse <path>: <reason>") and connects its servers one after another. A server that fails
// gives "<name>: <error>"; a tool whose model name a provider would refuse is left out with
// a warning of the same form.
McpBootstrap connect_configured_servers(const std::filesystem::path& config_path,
                                        const McpDeadlines& deadlines = {});

// The start-up task: connects the configured servers, replaces `AppState.mcp` and emits
// "mcp-ready" {"errors", "tools": the number of model tool specs}.
void connect_mcp_servers(App& app, const McpDeadlines& deadlines = {});

}  // namespace velto
