// Enclaves: named groups of agent runs with a cap on how many run at once. "create_enclave"
// registers one, "spawn_agent_in_enclave" runs one agent inside it (the same run as
// "run_agent", registered for cancellation like any run) and "get_enclave_status" lists them.
#pragma once

#include <cstdint>
#include <string>

#include "app/command.hpp"

namespace velto {

// Runs in progress in one enclave; changed only under the manager's enclave lock.
struct Enclave {
  uint64_t active_agents = 0;
};

// One "create_enclave" call, kept in call order. The memory limit is recorded, not enforced.
struct SwarmBridgeRecord {
  std::string enclave_id;
  std::string app_data_folder;  // empty when it cannot be resolved
  uint64_t max_memory_mb = 0;
};

inline constexpr uint64_t kEnclaveCapacity = 50;

// {enclaveId, maxMemoryMb} → "Enclave {enclaveId} created successfully". Creating an
// enclave again adds a second record and resets its count.
CommandResult create_enclave_command(CommandCall& call);

// {enclaveId, args: RunAgentArgs} → "Agent {id} spawned in enclave {enclaveId}" once the run
// has ended, or the run's error. Refused for an unknown or full enclave and for an id that
// is already running; the enclave's count falls again when the run ends.
CommandResult spawn_agent_in_enclave_command(CommandCall& call);

// [{enclave_id, active_agents, mcp_tools_shared, is_healthy}] per record, in record order.
CommandResult get_enclave_status_command(CommandCall& call);

}  // namespace velto
