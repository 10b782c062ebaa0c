/*
 * Answers the three pool commands without any pool behind them: status gives an empty list, start
 * fails with an explanation, and stop returns an idle record. No state is kept here, so the order
 * of the calls makes no difference.
 */
#include "runtime_bridge/worker_pool.hpp"

#include "base/time.hpp"
#include "runtime_bridge/fabric_worker_args.hpp"

namespace velto {

CommandResult go_fabric_worker_pool_status_command(CommandCall&) { return ordered_json::array(); }

CommandResult start_go_fabric_worker_pool_command(CommandCall& call) {
  FabricWorkerArgs args = fabric_worker_args(call.args);
  // An empty pool id appears as default, so the message does not show a pair of empty quotes.
  std::string pool = args.pool_id.empty() ? "default" : args.pool_id;
  return fail("persistent worker pools are not wired yet for pool '" + pool +
              "'; use Work One Task for a real bounded claim/complete pass");
}

// Stopping gives a record rather than a failure although nothing was running. Its values are fixed
// apart from poolId, echoed from the call, and updatedAt.
CommandResult stop_go_fabric_worker_pool_command(CommandCall& call) {
  std::string pool_id = call.args.text("poolId");
  return ordered_json{{"account", ""},
                      {"claimedTasks", 0},
                      {"completedTasks", 0},
                      {"failedTasks", 0},
                      {"idlePolls", 0},
                      {"iterations", 0},
                      {"lastError", "No persistent pool was running in this process."},
                      {"lastTaskId", nullptr},
                      {"maxRank", nullptr},
                      {"model", ""},
                      {"nodeIds", ordered_json::array()},
                      {"pollIntervalMs", 0},
                      {"poolId", pool_id},
                      {"provider", ""},
                      {"ragNodeId", ""},
                      {"running", false},
                      {"schema", "zadoruza.go_fabric_worker_pool.v1"},
                      {"squads", ordered_json::array()},
                      {"startedAt", ""},
                      {"teams", ordered_json::array()},
                      {"updatedAt", now_rfc3339()},
                      {"workerId", ""}};
}

}  // namespace velto
