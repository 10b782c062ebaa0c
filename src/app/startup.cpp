/*
 * Drives the process from its arguments: when scan_smoke_out finds a report path, the report is
 * written and its exit code returned; otherwise the boot intent is stored before the app and its
 * states are built.
 */
#include "app/startup.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/boot_intent.hpp"
#include "base/records.hpp"

namespace velto {

void setup_app(App& app) { register_managed_states(app); }

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (auto report = scan_smoke_out(args)) return write_startup_report(*report);

  store_boot_intent(derive_boot_intent(args, read_greeting(greeting_file_path())));

  App app;
  setup_app(app);
  std::fputs("Velto IDE core is ready; this build has no desktop window yet.\n", stdout);
  return 0;
}

}  // namespace velto
