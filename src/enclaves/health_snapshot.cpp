/*
 * Probes memory pressure on each call and renames its fields for the interface, with the pressure
 * label becoming the verdict. A failed probe is returned as the command's failure, without partial
 * figures.
 */
#include "enclaves/health_snapshot.hpp"

namespace velto {

ordered_json health_snapshot_json(const MemoryPressure& pressure) {
  ordered_json out = ordered_json::object();
  out["total_ram"] = pressure.total_bytes;
  out["available_ram"] = pressure.available_bytes;
  out["ram_free_pct"] = pressure.free_pct;
  out["cpu_count"] = pressure.cpu_threads;
  out["verdict"] = pressure.label;
  return out;
}

CommandResult health_snapshot_command(CommandCall&) {
  auto pressure = memory_pressure_probe();
  if (!pressure) return pressure.failure();
  return health_snapshot_json(*pressure);
}

}  // namespace velto
