// The managed states shared by commands and background tasks, and the configuration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/tasks.hpp"

namespace velto {

class App;
struct PtyPane;  // a running terminal pane
struct Enclave;  // an agent enclave
struct SwarmBridgeRecord;
struct Chunk;             // an embedded piece of an indexed file
struct SecondVeltoIndex;  // the loaded note index
struct McpClientState;    // the connected MCP servers and their tools

struct AppConfig {
  std::string local_base_url = "http://127.0.0.1:11435";
  std::string embed_model = "nomic-embed-text";
  std::string secondvelto_root;
  std::string coder_model = "qwen-coder-velto";
  std::filesystem::path index_cache_path;
  std::optional<std::string> anthropic_key;
  std::optional<std::string> openai_key;
  std::optional<std::string> gemini_key;
  std::optional<std::string> xai_key;
  std::optional<std::string> openrouter_key;
  std::optional<std::string> mistral_key;
  std::optional<std::string> groq_key;
};

using TerminalMap = std::map<std::string, std::shared_ptr<PtyPane>>;

struct AppState {
  explicit AppState(size_t permits, AppConfig initial_config)
      : run_permits(std::make_shared<Semaphore>(permits)), config(std::move(initial_config)) {}

  std::shared_ptr<Semaphore> run_permits;

  std::shared_ptr<std::mutex> terminals_lock = std::make_shared<std::mutex>();
  std::shared_ptr<TerminalMap> terminals = std::make_shared<TerminalMap>();

  mutable std::mutex config_lock;
  AppConfig config;

  std::mutex run_cancels_lock;
  std::map<std::string, CancelToken> run_cancels;

  // Indexes are replaced whole at the end of a build; readers copy the pointer out of the
  // lock and search without holding it.
  std::shared_mutex secondvelto_lock;
  std::shared_ptr<const SecondVeltoIndex> secondvelto_index;  // null until a build succeeds

  std::shared_mutex code_indexes_lock;
  std::map<std::string, std::shared_ptr<const std::vector<Chunk>>> code_indexes;

  // Replaced once by the MCP start-up task; a run keeps the handle it started with. Null
  // until then, which stands for "no server connected".
  std::shared_mutex mcp_lock;
  std::shared_ptr<const McpClientState> mcp;

  // A copy of the configuration, taken under its lock (use before any network call).
  AppConfig clone_config() const {
    std::lock_guard guard(config_lock);
    return config;
  }
};

// The permission asks of the local tool server waiting for the user's answer.
struct PendingAsks {
  std::shared_mutex lock;
  std::map<std::string, std::shared_ptr<Channel<bool>>> asks;
};

struct EnclaveManager {
  std::shared_mutex bridge_lock;
  std::vector<std::shared_ptr<SwarmBridgeRecord>> bridge;
  std::shared_mutex enclaves_lock;
  std::map<std::string, std::shared_ptr<Enclave>> enclaves;
};

struct SessionMap {
  std::mutex lock;
  std::map<std::string, CancelToken> sessions;
};

// Distinct types so the registry keeps the two maps apart.
struct ClaudeSessions : SessionMap {};
struct AntigravitySessions : SessionMap {};

struct LanServerState {
  std::mutex lock;
  CancelToken shutdown;  // held while a server runs
  std::optional<uint16_t> port;
  std::optional<std::string> lan_ip;
  std::optional<uint16_t> bound_port;  // the port actually bound (differs when 0 was asked for)
  // Where the built interface is looked for; none: the executable's folder.
  std::optional<std::filesystem::path> resource_folder;
};

// The key rule: the first variable that is set decides; blank means absent; kept untrimmed.
std::optional<std::string> env_api_key(std::initializer_list<const char*> names);

// Index cache path: app data folder + "secondvelto_index.json", else the temporary folder.
std::filesystem::path default_index_cache_path();

// The compiled-in notes root (a folder on the user's desktop).
std::string default_secondvelto_root();

AppConfig build_app_config();

// Permits from ZADORUZA_MAX_CONCURRENCY (untrimmed decimal; unset, invalid or 0 gives 48).
size_t run_permit_count();

// The set-up hook's registrations, in its order: the pending asks (returned, so the local
// tool server can share the same map), the enclave manager, the two session maps and the
// LAN server's state; then, later, `AppState`.
std::shared_ptr<PendingAsks> register_session_states(App& app);
void register_app_state(App& app);

// Registers the six managed states in their fixed order.
void register_managed_states(App& app);

}  // namespace velto
