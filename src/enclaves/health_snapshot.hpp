// "health_snapshot": the machine's memory pressure as the interface shows it.
#pragma once

#include "app/command.hpp"
#include "enclaves/memory_pressure.hpp"

namespace velto {

// total_ram, available_ram, ram_free_pct, cpu_count, verdict, in that order.
ordered_json health_snapshot_json(const MemoryPressure& pressure);

CommandResult health_snapshot_command(CommandCall& call);

}  // namespace velto
