// What the agent loop hands the tool executor for one agent (each sub-agent has its own).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "base/json.hpp"
#include "base/tasks.hpp"

namespace velto {

class App;
struct McpClientState;

struct ToolContext {
  // The workspace folder as the run names it (not canonicalised); file tools confine every
  // path argument to its real path.
  std::filesystem::path workspace;
  // The agent's identifier: event identifier and companion-service session.
  std::string agent_id = {};
  std::string model = {};
  App& app;
  // The MCP client state the run took when it started (null: no server connected).
  std::shared_ptr<const McpClientState> mcp = nullptr;
  // The run's cancellation, shared by its whole tree of agents: a cancel ends running
  // commands, verify runs and service requests.
  CancelToken cancel = nullptr;
  // Path keys of files this agent has read or changed; the loop's guards read it.
  std::set<std::string> seen_paths = {};
  // The sub-agent tool, set by the loop when this agent may spawn sub-agents: it runs the
  // call's "tasks" under the tree's spawn budget with the settings sub-agents inherit and
  // answers the tool's text. Unset: the model is not offered `invoke_self`.
  std::function<std::string(const json& arguments)> invoke_self = nullptr;
};

}  // namespace velto
