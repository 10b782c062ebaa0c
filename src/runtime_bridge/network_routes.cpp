#include "runtime_bridge/network_routes.hpp"

#include "base/process.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

enum class RouteMode { lock, verify };

CommandResult run_route_script(RouteMode mode) {
  // --no-install: a missing tsx fails instead of being fetched and run.
  process::SpawnOptions script{.argv = {"npx", "--no-install", "tsx", "src/conductor/NetworkRouteLockCommand.ts",
                                        mode == RouteMode::lock ? "--lock" : "--verify"}};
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
