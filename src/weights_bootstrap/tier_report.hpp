// The hardware tier report: which tier the machine belongs to, which rungs that tier needs
// and which of them lie in the weights store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace velto {

struct HardwareTierReport {
  std::string tier_id;
  std::string default_router_mode;
  std::vector<std::string> required_rungs;
  std::vector<std::string> optional_hot_rungs;
  std::vector<std::string> escalation_chain;
  uint64_t cpu_threads = 0;
  double ram_gib = 0.0;            // to the nearest hundredth
  double available_ram_gib = 0.0;  // to the nearest hundredth
  std::string weights_dir;
  bool ready = false;
  std::vector<std::string> present_rungs;
  std::vector<std::string> missing_rungs;
};

// The twelve members in declared order (the command's reply and the start-up event's payload).
ordered_json hardware_tier_report_json(const HardwareTierReport& report);

// Probes memory and threads, rebuilds the registry of the weights store and reports.
Result<HardwareTierReport> hardware_tier_report();

CommandResult quarnex_hardware_tier_status_command(CommandCall& call);

}  // namespace velto
