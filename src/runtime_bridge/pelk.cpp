/*
 * Finds the proxy folder from the settings, reports whether the script is there and which local
 * ports answer, and starts the script as a detached process. Both commands end in pelk_status, so
 * a start answers with the same record as a status query, read right after the spawn.
 */
#include "runtime_bridge/pelk.hpp"

#include <system_error>

#include "app/settings.hpp"
#include "base/env.hpp"
#include "base/folders.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "quillmarch/runner.hpp"
#include "runtime_bridge/fabric_address.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

constexpr const char* kScript = "rotating_proxy.py";

fs::path folder_of(const UserSettings& settings) {
  return settings.pelk_path ? fs::path(*settings.pelk_path) : folders::rotating_proxy_folder_default();
}

}  // namespace

fs::path pelk_folder() { return folder_of(load_settings()); }

json pelk_status(const PelkPorts& ports) {
  // One load serves the folder, auto_start and the routing check, so the record cannot mix two
  // states of the settings; calling pelk_folder() here would load them again.
  UserSettings settings = load_settings();
  fs::path folder = folder_of(settings);
  std::error_code ec;
  // With the error_code form, a path that cannot be examined counts as absent instead of throwing.
  bool script_exists = fs::exists(folder / kScript, ec);
  // One after another, in this order, as the record lists them.
  bool gemini = probe_local_port(ports.gemini);
  bool openrouter = probe_local_port(ports.openrouter);
  bool mistral = probe_local_port(ports.mistral);
  bool groq = probe_local_port(ports.groq);
  return json{{"auto_start", settings.pelk_auto_start.value_or(true)},
              {"gemini_port", gemini},
              {"groq_port", groq},
              {"mistral_port", mistral},
              {"note", "Ports are checked on localhost; no cloud connection is opened."},
              {"openrouter_port", openrouter},
              {"path", text::to_utf8_lossy(folder.string())},
              // Routed when the set-up hook put the proxy's placeholder key in place of a real one.
              {"routing_enabled", env::get("GEMINI_API_KEY") == std::optional(proxy_placeholder_key(settings))},
              {"script_exists", script_exists}};
}

CommandResult pelk_status_command(CommandCall&) { return ordered_json(pelk_status()); }

CommandResult start_pelk_proxy_command(CommandCall&) {
  fs::path folder = pelk_folder();
  fs::path script = folder / kScript;
  std::error_code ec;
  if (!fs::exists(script, ec)) return fail("Pelk rotating_proxy.py not found at " + text::to_utf8_lossy(script.string()));
  // The script is given by its bare name, which resolves because the child starts in its folder.
  process::SpawnOptions proxy{.argv = {kPythonProgram, kScript, "--all"}, .cwd = folder};
  if (auto started = process::spawn_detached(proxy); !started) return started.failure();
  // The child may not have opened its ports yet, so a successful start can still report them as
  // false.
  return ordered_json(pelk_status());
}

}  // namespace velto
