// The runtime smoke record: one view of the orchestration side (the task-fabric daemon's
// status, the artifact mirror store, the control plane) read one after the other.
#pragma once

#include "app/command.hpp"

namespace velto {

// Fails only when the artifact mirror store cannot be loaded.
Result<json> runtime_smoke_report();

CommandResult zadoruza_runtime_smoke_command(CommandCall& call);

}  // namespace velto
