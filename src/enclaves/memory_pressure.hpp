// The machine's physical memory and how hard it is pressed, read from /proc/meminfo, and the
// number of hardware threads this process may run on. The health snapshot, the hardware tier
// report and the enclaves all read the same probe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velto {

struct MemoryTotals {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
};

struct MemoryPressure {
  std::string label;  // "critical", "throttle", "warning" or "ok"
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
  double free_pct = 0.0;  // to one decimal
  uint64_t cpu_threads = 1;
};

// MemTotal and MemAvailable of a /proc/meminfo text (kB figures turned into bytes).
Result<MemoryTotals> parse_meminfo(std::string_view text);

// The label comes from the unrounded free share; the reported share is rounded half away
// from zero to one decimal.
MemoryPressure classify_memory(MemoryTotals totals, uint64_t cpu_threads);

// The CPUs in this process's affinity mask; 1 when the system does not tell.
uint64_t process_cpu_threads();

Result<MemoryPressure> memory_pressure_probe();

}  // namespace velto
