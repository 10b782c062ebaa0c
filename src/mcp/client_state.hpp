// The connected MCP servers and their tools, as the agent runtime sees them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/stdio_child.hpp"

namespace velto {

struct McpTool {
  std::string server;
  std::string name;
  std::string description;
  json input_schema = {{"type", "object"}};
};

// How long the client waits for a server: each start-up request (initialize, tools/list)
// and each tool call. A server that misses a deadline is stopped and dropped.
struct McpDeadlines {
  std::chrono::milliseconds start{std::chrono::seconds(30)};
  std::chrono::milliseconds call{std::chrono::seconds(120)};
};

// One connected server. Its lock makes requests to it one at a time; other servers stay free.
struct McpServerConn {
  std::string name;
  process::StdioChild child;
  uint64_t next_id = 1;
  std::mutex lock;
  bool broken = false;  // under `lock`: the exchange failed; the server was stopped and leaves the map
};

// Built once by the start-up task and shared read-only afterwards; only the map of live
// connections changes (a server that dies or fails leaves it, and is killed and reaped).
struct McpClientState {
  std::vector<McpTool> tools;
  McpDeadlines deadlines;
  mutable std::mutex servers_lock;
  mutable std::map<std::string, std::shared_ptr<McpServerConn>> servers;
};

}  // namespace velto
