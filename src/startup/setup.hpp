// The set-up hook: what runs once while the shell comes up, in a fixed order: the stores'
// abandoned temporaries, settings, fallback keys, rotating-proxy routing, the companion
// memory service, the authorisation broker, the managed states, the local MCP tool server
// and the start-up tasks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/settings.hpp"
#include "base/process.hpp"

namespace velto {

class App;
struct PendingAsks;

// The hook's contact with the outside world. Tests replace it to script ports, children and
// waits without touching real ones.
struct SetupWorld {
  std::function<bool(uint16_t port, std::chrono::milliseconds timeout)> probe;
  std::function<Status(process::SpawnOptions)> spawn;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<UserSettings()> load_settings;
  // Starts the background tasks with the application's handle; tests that build and drop an
  // application leave it empty, since the tasks outlive the hook.
  std::function<void(App&)> start_tasks;
  // The two local servers, which likewise outlive the hook: the authorisation broker, and
  // the tool server with the registered pending-ask map and its path id.
  std::function<void(App&)> start_auth_broker;
  std::function<void(App&, std::shared_ptr<PendingAsks>, const std::string& path_id)> start_tool_server;

  static SetupWorld real();
};

// The compiled-in folder of the companion memory service, on the user's desktop.
std::filesystem::path default_companion_folder();

// Copies provider keys found in the environment into the "ZADORUZA_FALLBACK_" variables.
void copy_fallback_keys(const std::string& placeholder);

// Routes the proxied providers through the rotating proxy's local ports when it answers,
// or starts it and waits for it when the settings allow.
void route_through_proxy(const UserSettings& settings, const SetupWorld& world);

// The companion service's port: "VELTO_SERVICES_PORT" as an untrimmed u16, else 8799.
uint16_t companion_port();

// Starts the companion memory service when its port is silent.
void start_companion_service(const SetupWorld& world);

// Removes the temporaries that a process ending mid-write left beside the whole-file stores
// (settings, secrets, artifact mirrors, index caches, the weights registry); a temporary
// whose writer still runs stays.
void remove_abandoned_store_temporaries();

// The whole hook, in order. Always succeeds; failures along the way only skip their step.
void setup_app(App& app, const SetupWorld& world = SetupWorld::real());

}  // namespace velto
