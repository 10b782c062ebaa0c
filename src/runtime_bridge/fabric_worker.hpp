// The one-shot fabric worker: claim one matching task, check its retrieval policy, run a
// deterministic adapter (path search or skill detection) on its payload, journal the
// post-flight record when the policy allows writing, complete the task and report the pass.
#pragma once

#include "app/command.hpp"
#include "runtime_bridge/fabric_worker_args.hpp"

namespace velto {

// One bounded claim-and-complete pass. Fails only with the claim's or completion's request
// text, the journal's text or "claimed task has no id"; a refused read, an adapter error or
// a kind without an adapter is completed as a failure and returned with "error" set.
Result<json> work_one_task(const FabricWorkerArgs& args);

CommandResult go_fabric_work_once_command(CommandCall& call);

}  // namespace velto
