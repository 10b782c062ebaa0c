// The agent runtime: runs, checkpoints, MCP tools, enclaves and the health probe.
#include "commands/bindings.hpp"

#include "agent/checkpoints.hpp"
#include "agent/run_agent.hpp"
#include "agent/run_registry.hpp"
#include "enclaves/enclaves.hpp"
#include "enclaves/health_snapshot.hpp"
#include "mcp/model_tools.hpp"

namespace velto {

std::span<const CommandBinding> agent_commands() {
  // join_rows looks these names up in kDispatchOrder, so the order of the rows here has no effect.
  // The mode comes from there too: run_agent is asynchronous and cancel_agent synchronous, so a
  // cancel can be taken while a run is under way.
  static const CommandBinding kRows[] = {
      {"mcp_tools", mcp_tools_command},
      {"run_agent", run_agent_command},
      {"cancel_agent", cancel_agent_command},
      {"cancel_all", cancel_all_command},
      {"revert_checkpoint", revert_checkpoint_command},
      {"health_snapshot", health_snapshot_command},
      {"create_enclave", create_enclave_command},
      {"spawn_agent_in_enclave", spawn_agent_in_enclave_command},
      {"get_enclave_status", get_enclave_status_command},
  };
  return kRows;
}

}  // namespace velto
