// llama.cpp launch profiles: the core launches no llama.cpp server of its own, so starting
// a profile is refused and stopping one finds nothing running.
#pragma once

#include "app/command.hpp"

namespace velto {

CommandResult start_llamacpp_profile_command(CommandCall& call);
CommandResult stop_llamacpp_profile_command(CommandCall& call);

}  // namespace velto
