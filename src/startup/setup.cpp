/*
 * Prepares the process's environment variables and local helper services, then registers the app's
 * states and starts the work that depends on them. The steps touch ports, children and sleeps
 * through the functions in SetupWorld, and run one after another on the calling thread. The
 * provider steps hand their results on through environment variables, which is why keys are copied
 * before routing can put the placeholder in their place. A helper that is missing or does not
 * start ends its own step and the next one still runs.
 */
#include "startup/setup.hpp"

#include <array>
#include <thread>

#include "agent/companion_client.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "auth_broker/auth_broker.hpp"
#include "fennix_server/tool_server.hpp"
#include "startup/startup_tasks.hpp"
#include "weights_bootstrap/store.hpp"
#include "base/env.hpp"
#include "base/folders.hpp"
#include "base/port_probe.hpp"
#include "base/records.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kProxyProbeTimeout{400};
constexpr milliseconds kCompanionProbeTimeout{300};
constexpr milliseconds kProxyWaitStep{250};
constexpr int kProxyMainAttempts = 16;
constexpr int kProxySideAttempts = 12;
constexpr uint16_t kProxyMainPort = 8787;

struct KeyRow {
  const char* key;
  const char* fallback;
};

// Gemini before Google, so the Gemini key wins the shared fallback.
constexpr std::array<KeyRow, 8> kProviderKeys{{
    {"ANTHROPIC_API_KEY", "ZADORUZA_FALLBACK_ANTHROPIC"},
    {"OPENAI_API_KEY", "ZADORUZA_FALLBACK_OPENAI"},
    {"GEMINI_API_KEY", "ZADORUZA_FALLBACK_GEMINI"},
    {"GOOGLE_API_KEY", "ZADORUZA_FALLBACK_GEMINI"},
    {"XAI_API_KEY", "ZADORUZA_FALLBACK_XAI"},
    {"OPENROUTER_API_KEY", "ZADORUZA_FALLBACK_OPENROUTER"},
    {"MISTRAL_API_KEY", "ZADORUZA_FALLBACK_MISTRAL"},
    {"GROQ_API_KEY", "ZADORUZA_FALLBACK_GROQ"},
}};

struct RouteRow {
  uint16_t port;
  const char* url_variable;
  const char* url;
  const char* key_variable;
};

// The main port has to stay first: wait_for_proxy treats the entries from index 1 on as the side
// ports.
constexpr std::array<RouteRow, 4> kProxyRoutes{{
    {8787, "ZADORUZA_GEMINI_BASE", "http://127.0.0.1:8787/v1beta/models", "GEMINI_API_KEY"},
    {8790, "ZADORUZA_OPENROUTER_URL", "http://127.0.0.1:8790/api/v1/chat/completions", "OPENROUTER_API_KEY"},
    {8791, "ZADORUZA_MISTRAL_URL", "http://127.0.0.1:8791/v1/chat/completions", "MISTRAL_API_KEY"},
    {8792, "ZADORUZA_GROQ_URL", "http://127.0.0.1:8792/openai/v1/chat/completions", "GROQ_API_KEY"},
}};

bool proxy_port_open(const SetupWorld& world, uint16_t port) { return world.probe(port, kProxyProbeTimeout); }

void apply_proxy_routes(const SetupWorld& world, const std::string& placeholder) {
  for (const auto& route : kProxyRoutes) {
    // Each port is probed separately, so a proxy that serves some providers leaves the rest alone.
    // With 8787 and 8790 open and 8791 closed, the Gemini and OpenRouter variables are filled in
    // and ZADORUZA_MISTRAL_URL is not touched.
    if (!proxy_port_open(world, route.port)) continue;
    env::set_if_unset(route.url_variable, route.url);
    env::set_if_unset(route.key_variable, placeholder);
  }
}

std::filesystem::path proxy_folder(const UserSettings& settings) {
  // The environment variable wins over the settings, and the settings over the default folder.
  if (auto folder = env::get_nonblank("ZADORUZA_PELK")) return *folder;
  if (settings.pelk_path) return *settings.pelk_path;
  return folders::rotating_proxy_folder_default();
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path come back as false instead of an
  // exception.
  return std::filesystem::is_regular_file(path, ec);
}

// The waits of a freshly started proxy: its main port first, then the three side ports.
void wait_for_proxy(const SetupWorld& world) {
  // The sleeps add up to at most 16 × 250 ms = 4 s. If each probe also uses its full 400 ms, the
  // loop takes about 10.4 s.
  for (int attempt = 0; attempt < kProxyMainAttempts; ++attempt) {
    if (proxy_port_open(world, kProxyMainPort)) break;
    world.sleep(kProxyWaitStep);
  }
  // The loop also ends when its attempts run out, so the port is asked once more. Without the main
  // port there is no point in waiting for the others.
  if (!proxy_port_open(world, kProxyMainPort)) return;
  // Running out of these 12 rounds is not an error: apply_proxy_routes probes every port again and
  // skips those still closed.
  for (int attempt = 0; attempt < kProxySideAttempts; ++attempt) {
    bool all_open = true;
    for (size_t i = 1; i < kProxyRoutes.size(); ++i) {
      // One closed port settles the round, so the remaining ports are not probed until the next
      // one.
      if (!proxy_port_open(world, kProxyRoutes[i].port)) {
        all_open = false;
        break;
      }
    }
    if (all_open) return;
    world.sleep(kProxyWaitStep);
  }
}

// Start-up tasks. Each is spawned on the executor with its own handle of the application,
// in this order, once every managed state is registered:
//   1. the notes auto-index (builds the SecondVelto index once, result discarded);
//   2. the MCP client bootstrap (connects the configured servers, emits "mcp-ready");
//   3. the hardware-tier announcement (emits "quarnex-tier-ready").
void start_startup_tasks(App& app) {
  start_secondvelto_auto_index(app);
  start_mcp_bootstrap(app);
  start_hardware_tier_announcement(app);
}

void start_local_tool_server(App& app, std::shared_ptr<PendingAsks> asks, const std::string& path_id) {
  // The task's lambda holds a share of the state, which keeps it alive after this function has
  // returned.
  auto state = std::make_shared<ToolServerState>(app, std::move(asks), path_id);
  app.executor().spawn([state] { run_tool_server(state); });
}

}  // namespace

SetupWorld SetupWorld::real() {
  SetupWorld world;
  world.probe = loopback_port_answers;
  world.spawn = process::spawn_detached;
  world.sleep = [](milliseconds duration) { std::this_thread::sleep_for(duration); };
  // The call is qualified because inside this member function the bare name would find the
  // struct's own load_settings field.
  world.load_settings = [] { return velto::load_settings(); };
  world.start_tasks = start_startup_tasks;
  world.start_auth_broker = run_auth_broker;
  world.start_tool_server = start_local_tool_server;
  return world;
}

std::filesystem::path default_companion_folder() { return folders::companion_service_folder_default(); }

void copy_fallback_keys(const std::string& placeholder) {
  for (const auto& row : kProviderKeys) {
    // An unset variable becomes an empty string here, so unset, blank and placeholder values are
    // all skipped as "no key".
    std::string key = text::trim(env::get(row.key).value_or(""));
    if (key.empty() || key == placeholder) continue;
    // A fallback that already has a value is kept. If GEMINI_API_KEY is " abc ", "abc" is stored
    // in ZADORUZA_FALLBACK_GEMINI, and the GOOGLE_API_KEY row then finds it filled and moves on.
    if (env::get_nonblank(row.fallback)) continue;
    env::set(row.fallback, key);
  }
}

// Blocks the caller for as long as the probes and waits take, which can be several seconds when
// the proxy has to be started here.
void route_through_proxy(const UserSettings& settings, const SetupWorld& world) {
  if (settings.pelk_prefer_rotating_proxy == false) return;
  std::string placeholder = proxy_placeholder_key(settings);
  // A proxy that already answers is used as it is, so no second one is started on the same ports.
  if (proxy_port_open(world, kProxyMainPort)) {
    apply_proxy_routes(world, placeholder);
    return;
  }
  if (settings.pelk_auto_start == false) return;
  std::filesystem::path folder = proxy_folder(settings);
  // Without the script there is nothing to start; the environment stays unchanged and the
  // providers keep their usual addresses.
  if (!file_exists(folder / "rotating_proxy.py")) return;
  process::SpawnOptions options;
  options.argv = {"python3", "rotating_proxy.py", "--all"};
  options.cwd = folder;
  options.out = process::Stdio::inherit;
  options.err = process::Stdio::inherit;
  // A successful spawn means that the child exists, not that it listens yet, hence the wait before
  // the routes are applied.
  if (!world.spawn(options)) return;
  wait_for_proxy(world);
  apply_proxy_routes(world, placeholder);
}

uint16_t companion_port() { return companion_service_port(); }

void start_companion_service(const SetupWorld& world) {
  // Whatever answers on the port is taken for the running service, which prevents a second
  // instance.
  if (world.probe(companion_port(), kCompanionProbeTimeout)) return;
  auto configured = env::get("ZADORUZA_VELTO_SERVICES");
  std::filesystem::path folder = configured ? std::filesystem::path(*configured) : default_companion_folder();
  if (!file_exists(folder / "server.py")) return;
  process::SpawnOptions options;
  options.argv = {"python3", "server.py"};
  options.cwd = folder;
  options.out = process::Stdio::inherit;
  options.err = process::Stdio::inherit;
  (void)world.spawn(options);  // a service that does not start leaves its features offline
}

void remove_abandoned_store_temporaries() {
  // When there is no app data folder, its sweep is skipped and the weights registry is still
  // swept.
  if (auto folder = folders::app_data_folder()) remove_stale_temporaries(*folder);
  weights::remove_stale_registry_temporaries(weights::weights_dir());
}

void setup_app(App& app, const SetupWorld& world) {
  // Comes first, before the settings are read and before the servers and tasks below are started.
  remove_abandoned_store_temporaries();
  UserSettings settings = world.load_settings();
  // Has to read the keys before routing, which may write the placeholder into key variables that
  // are unset.
  copy_fallback_keys(proxy_placeholder_key(settings));
  route_through_proxy(settings, world);
  start_companion_service(world);
  if (world.start_auth_broker) world.start_auth_broker(app);
  // The returned map is passed to the tool server below, so this registration has to come before
  // the server's start.
  auto pending_asks = register_session_states(app);
  // The tool server shares the registered map, so `resolve_fennix_ask` reaches its asks.
  if (world.start_tool_server) world.start_tool_server(app, pending_asks, tool_server_path_id(settings));
  // The note auto-index task looks up AppState and gives up when it is absent, so registration
  // precedes the tasks.
  register_app_state(app);
  if (world.start_tasks) world.start_tasks(app);
}

}  // namespace velto
