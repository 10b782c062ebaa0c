// The local MCP tool server: JSON-RPC 2.0 over the server-sent-events transport of MCP
// ("2024-11-05") on the loopback interface, for other assistants on this machine. A client
// opens "<base>/sse", learns from the first event where to post, posts each request there
// and receives each reply as a "message" event on its stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <sys/types.h>

#include "base/result.hpp"

namespace velto {

class App;
struct PendingAsks;
struct UserSettings;

namespace fennix {
class EventStream;
class LoopbackHttpServer;
}  // namespace fennix

inline constexpr uint16_t kToolServerPort = 8765;
// The server's path id: letters and digits after "/mcp/fennixlocal-". A client reaches the
// server only when it knows the whole path; the setting "fennixPathId" replaces it.
inline constexpr const char* kDefaultToolServerPathId = "k7QmZr29XwL";

// "/mcp/fennixlocal-" followed by the id.
std::string tool_server_base_path(const std::string& path_id);

// The "fennixPathId" setting when it is a text of ASCII letters and digits, else the
// compiled-in id.
std::string tool_server_path_id(const UserSettings& settings);

// What every request handler and reply task shares.
struct ToolServerState {
  ToolServerState(App& app, std::shared_ptr<PendingAsks> pending_asks, const std::string& path_id);

  App& app;
  std::shared_ptr<PendingAsks> pending_asks;  // the very map registered as managed state
  const std::string base_path;
  std::chrono::milliseconds ask_timeout{120000};

  // Open streams by session id; a session leaves the map when its stream closes.
  std::shared_mutex sessions_lock;
  std::map<std::string, std::shared_ptr<fennix::EventStream>> sessions;

  // Reply tasks still running (a stopped server waits for them).
  std::mutex tasks_lock;
  std::condition_variable tasks_done;
  size_t tasks_running = 0;
};

struct ToolServerOptions {
  uint16_t port = kToolServerPort;  // 0: an ephemeral port
  std::chrono::milliseconds keep_alive{15000};
  // The user whose connections are served (another account on this machine could otherwise
  // read any file under the tool root); nothing: the user this process runs as.
  std::optional<uid_t> user = std::nullopt;
};

class ToolServer {
 public:
  // Binds 127.0.0.1:<port> and serves. Fails with "bind 127.0.0.1:<port> failed: <reason>".
  static Result<std::unique_ptr<ToolServer>> start(std::shared_ptr<ToolServerState> state,
                                                   const ToolServerOptions& options = {});
  // Stops serving, ends every stream and waits for the reply tasks still running.
  ~ToolServer();
  ToolServer(const ToolServer&) = delete;
  ToolServer& operator=(const ToolServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port><base>/sse"
  std::string sse_url() const;
  size_t session_count() const;
  size_t connection_count() const;

 private:
  ToolServer(std::shared_ptr<ToolServerState> state, std::unique_ptr<fennix::LoopbackHttpServer> server);
  std::shared_ptr<ToolServerState> state_;
  std::unique_ptr<fennix::LoopbackHttpServer> server_;
};

// The set-up hook's task: serves 127.0.0.1:8765 for the life of the process and writes
// "Fennix Exec MCP server listening on 127.0.0.1:8765" to standard output. A failed bind
// is reported on standard error and ends only this server.
void run_tool_server(std::shared_ptr<ToolServerState> state);

}  // namespace velto
