// Feeds arbitrary payloads to commands whose bodies stay inside the private data folder,
// checking that each call gets exactly one answer. Commands that start programs, open
// URLs, walk folders or wait for peers are left out: random input must not drive them.
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "commands/command_table.hpp"
#include "base/env.hpp"

namespace {

constexpr std::array<std::string_view, 20> kFuzzedCommands = {
    "admin_verify",           "get_local_boot_intent",
    "load_settings",          "save_settings",
    "provider_status",        "provider_secret_status",
    "save_provider_secret",   "delete_provider_secret",
    "validate_provider_account_acl", "work_package_artifact_mirrors_load",
    "work_package_artifact_mirrors_save", "load_external_plugins",
    "cancel_agent",           "cancel_all",
    "term_input",             "term_resize",
    "term_kill",              "lan_server_status",
    "record_engine_event",    "attach_window_to_cell",
};

velto::App& fuzz_app() {
  static velto::App* app = [] {
    char pattern[] = "/tmp/velto-fuzz-XXXXXX";
    std::string root = ::mkdtemp(pattern);
    velto::env::set("HOME", root);
    velto::env::set("XDG_DATA_HOME", root + "/data");
    velto::env::unset("DISPLAY");  // window placement then answers without touching a display
    auto* made = new velto::App();
    velto::register_managed_states(*made);
    velto::install_commands(*made);
    return made;
  }();
  return *app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const velto::CommandRow* row = velto::find_command(fuzz_app(), kFuzzedCommands[data[0] % kFuzzedCommands.size()]);
  if (row == nullptr || row->body == nullptr) abort();  // the list names only built commands
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parsed = velto::parse_json(text);
  if (!parsed) return 0;
  velto::Invocation invocation;
  invocation.command = std::string(row->name);
  invocation.payload = *parsed;
  int replies = 0;
  invocation.resolve = [&](bool, const velto::ordered_json&) { ++replies; };
  velto::run_command(fuzz_app(), *row, invocation);
  if (replies != 1) abort();
  return 0;
}
