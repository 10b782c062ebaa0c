// The registry build: picks the machine's tier, finds each rung's weight file on disk,
// rewrites "registry.json" and fills the hardware tier report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "weights_bootstrap/tier_report.hpp"

namespace velto::weights {

// "workstation_moe_hybrid" from 12 threads and 24.0 GiB up, "laptop_pico_edge" otherwise.
std::string choose_tier(uint64_t cpu_threads, double ram_gib);

// Half away from zero, to two decimals.
double round_hundredth(double value);

Result<HardwareTierReport> build_weights_registry(uint64_t cpu_threads, double ram_gib, double available_ram_gib,
                                                  const std::filesystem::path& store);

}  // namespace velto::weights
