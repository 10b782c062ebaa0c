/*
 * Turns a probe of memory and threads into the tier report, and the report into JSON. The command
 * asks for the report, which has the weights registry rebuilt on the way, so even a status query
 * writes to the store. A failed probe or build is passed on unchanged and no JSON is made.
 */
#include "weights_bootstrap/tier_report.hpp"

#include <cmath>

#include "enclaves/memory_pressure.hpp"
#include "weights_bootstrap/registry.hpp"
#include "weights_bootstrap/store.hpp"

namespace velto {

ordered_json hardware_tier_report_json(const HardwareTierReport& report) {
  // The ordered type keeps insertion order, so the order of these assignments is the order of the
  // output.
  ordered_json out = ordered_json::object();
  out["tier_id"] = report.tier_id;
  out["default_router_mode"] = report.default_router_mode;
  out["required_rungs"] = report.required_rungs;
  out["optional_hot_rungs"] = report.optional_hot_rungs;
  out["escalation_chain"] = report.escalation_chain;
  out["cpu_threads"] = report.cpu_threads;
  out["ram_gib"] = report.ram_gib;
  out["available_ram_gib"] = report.available_ram_gib;
  out["weights_dir"] = report.weights_dir;
  out["ready"] = report.ready;
  out["present_rungs"] = report.present_rungs;
  out["missing_rungs"] = report.missing_rungs;
  return out;
}

Result<HardwareTierReport> hardware_tier_report() {
  auto probe = memory_pressure_probe();
  if (!probe) return probe.failure();
  // Binary units: 17179869184 bytes give 16.0.
  constexpr double kGib = 1024.0 * 1024.0 * 1024.0;
  double ram_gib = static_cast<double>(probe->total_bytes) / kGib;
  double available_ram_gib = static_cast<double>(probe->available_bytes) / kGib;
  return weights::build_weights_registry(probe->cpu_threads, ram_gib, available_ram_gib, weights::weights_dir());
}

CommandResult quarnex_hardware_tier_status_command(CommandCall&) {
  auto report = hardware_tier_report();
  if (!report) return report.failure();
  return hardware_tier_report_json(*report);
}

}  // namespace velto
