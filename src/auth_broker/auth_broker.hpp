// The authorisation broker: a Unix socket through which other local processes of this user
// ask the application for permission to act. Each client writes one JSON request
// {action, target, pid}, reads {"status":"ALLOW","reason":null} and is disconnected; every
// request is announced to the interface as "quarnex-alert". Anything malformed, and any
// peer of another user, is closed without an answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velto {

class App;

inline constexpr const char* kAuthBrokerSocketName = "quarnex_auth_broker";
inline constexpr size_t kAuthRequestLimit = 4096;

// The folder of the socket: $XDG_RUNTIME_DIR when it is a private folder of this user,
// else "velto-<uid>" in the temporary folder (created 0700). Fails when the folder exists
// but is not a private folder of this user.
Result<std::filesystem::path> auth_broker_folder();

// The action of a well-formed request: a JSON object with the texts "action" and "target"
// and the unsigned 32-bit "pid" (other members ignored); nothing otherwise.
std::optional<std::string> parse_auth_request(std::string_view bytes);

struct AuthBrokerOptions {
  std::filesystem::path socket_path;  // empty: auth_broker_folder() / kAuthBrokerSocketName
  uid_t allowed_uid = static_cast<uid_t>(-1);  // -1: this process's user
  std::chrono::milliseconds read_timeout{5000};
  size_t max_clients = 32;  // clients beyond this many at once are closed unanswered
};

class AuthBroker {
 public:
  // Creates the socket (0600; a stale one of ours is replaced) and serves on a thread.
  static Result<std::unique_ptr<AuthBroker>> start(App& app, const AuthBrokerOptions& options = {});
  // Stops accepting, waits for the clients being served and removes the socket.
  ~AuthBroker();
  AuthBroker(const AuthBroker&) = delete;
  AuthBroker& operator=(const AuthBroker&) = delete;

  const std::filesystem::path& socket_path() const;

  struct Impl;

 private:
  explicit AuthBroker(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The set-up hook's task: serves for the life of the process. When the socket cannot be
// created it says so on standard error and tries again every 5 seconds.
void run_auth_broker(App& app);

}  // namespace velto
