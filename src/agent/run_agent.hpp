// The "run_agent" command: decodes the run's arguments, refuses an id that is already
// running, registers the run's cancellation token, runs it to its end and unregisters it.
#pragma once

#include "app/command.hpp"

namespace velto {

CommandResult run_agent_command(CommandCall& call);

}  // namespace velto
