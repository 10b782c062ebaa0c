#include "runtime_bridge/network_routes.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/process.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

enum class RouteMode { lock, verify };

constexpr const char* kRunner = "tsx";

// Where npx itself finds a runner without a registry: node_modules/.bin of the working
// folder or of one of its parents, or an installed program on PATH.
bool runner_installed() {
  std::error_code ec;
  fs::path folder = fs::current_path(ec);
  for (; !ec && !folder.empty(); folder = folder.parent_path()) {
    std::error_code unreadable;
    if (fs::is_regular_file(folder / "node_modules" / ".bin" / kRunner, unreadable)) return true;
    if (folder == folder.parent_path()) break;
  }
  return process::find_program(kRunner).has_value();
}

CommandResult run_route_script(RouteMode mode) {
  // Without a runner npx would ask the registry for one, which offline fails only after a minute.
  if (!process::find_program("npx")) return fail("program not found: npx");
  if (!runner_installed()) return fail(std::string("program not found: ") + kRunner);
  // --offline: npx uses only what is installed and never asks a registry, nor does npm ask
  // it about its own updates; --no-install: nothing is ever fetched and run.
  process::SpawnOptions script{.argv = {"npx", "--offline", "--no-update-notifier", "--no-install", kRunner,
                                        "src/conductor/NetworkRouteLockCommand.ts",
                                        mode == RouteMode::lock ? "--lock" : "--verify"}};
  // The routes are one shared state: a lock and a verification never run side by side.
  static std::mutex one_run_at_a_time;
  std::lock_guard guard(one_run_at_a_time);
  auto out = process::run(script);
  if (!out) return out.failure();
  std::string raw = text::to_utf8_lossy(out->out);
  ordered_json parsed = parse_ordered_json_or_discarded(text::trim(raw));
  if (!parsed.is_discarded()) return parsed;
  if (mode == RouteMode::lock) return ordered_json{{"ok", out->status.success()}, {"raw", raw}};
  return ordered_json{{"raw", raw}};
}

}  // namespace

CommandResult lock_network_routes_command(CommandCall&) { return run_route_script(RouteMode::lock); }

CommandResult verify_network_routes_command(CommandCall&) { return run_route_script(RouteMode::verify); }

}  // namespace velto
