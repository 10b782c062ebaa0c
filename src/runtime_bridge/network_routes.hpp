// The network-route lock script, run through npx with tsx from the process's working
// folder. npx is never allowed to install anything on its own, nor to ask a registry: a
// runner that is not installed is reported at once.
#pragma once

#include "app/command.hpp"

namespace velto {

CommandResult lock_network_routes_command(CommandCall& call);
CommandResult verify_network_routes_command(CommandCall& call);

}  // namespace velto
