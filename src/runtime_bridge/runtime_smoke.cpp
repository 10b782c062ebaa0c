/*
 * Gathers the three parts of the smoke record in turn and adds a fixed skillRag entry; the command
 * returns the result as ordered JSON. The parts are independent, but a mirror store that fails to
 * load ends the report and discards the fabric probe already made.
 */
#include "runtime_bridge/runtime_smoke.hpp"

#include "base/time.hpp"
#include "runtime_bridge/artifact_mirrors.hpp"
#include "runtime_bridge/control_plane.hpp"
#include "runtime_bridge/fabric_client.hpp"

namespace velto {

Result<json> runtime_smoke_report() {
  // Taken before the reads, so checkedAt marks the start of the check.
  std::string checked_at = now_rfc3339();
  json fabric = go_fabric_probe();
  auto mirrors = load_artifact_mirror_store();
  if (!mirrors) return mirrors.failure();
  // The control-plane reader reports its problems inside its record; it has no failure.
  json control_plane = holmvane_control_plane_status();
  return json{{"artifactMirrors", std::move(*mirrors)},
              {"checkedAt", checked_at},
              {"goFabric", std::move(fabric)},
              {"holmvaneControlPlane", std::move(control_plane)},
              {"schema", "zadoruza.runtime_smoke.v1"},
              {"skillRag", {{"activeSkillContexts", "frontend localStorage"}, {"schema", "zadoruza.skill_rag_smoke.v1"}}}};
}

CommandResult zadoruza_runtime_smoke_command(CommandCall&) {
  auto report = runtime_smoke_report();
  if (!report) return report.failure();
  return ordered_json(*report);
}

}  // namespace velto
