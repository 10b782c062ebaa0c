// The persistent fabric worker pool, which this system does not provide: fixed answers that
// say so. One bounded claim-and-complete pass is the separate work-once command.
#pragma once

#include "app/command.hpp"

namespace velto {

CommandResult go_fabric_worker_pool_status_command(CommandCall& call);
CommandResult start_go_fabric_worker_pool_command(CommandCall& call);
CommandResult stop_go_fabric_worker_pool_command(CommandCall& call);

}  // namespace velto
