#include "app/startup.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/boot_intent.hpp"
#include "base/records.hpp"

namespace velto {

int write_startup_report(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // The hardware tier comes with the local runtime layer; without it the report is the
  // failure record.
  ordered_json failure = ordered_json::object();
  failure["error"] = "hardware tier report is not available in this build";
  failure["ok"] = false;
  (void)write_text_atomic(path, dump_compact(failure));
  return 1;
}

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
