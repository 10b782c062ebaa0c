// The terminal commands: a program in a pseudo-terminal per pane, typed into, resized and
// killed by pane identifier.
#pragma once

#include "app/command.hpp"

namespace velto {

CommandResult term_spawn_command(CommandCall& call);
CommandResult term_input_command(CommandCall& call);
CommandResult term_resize_command(CommandCall& call);
CommandResult term_kill_command(CommandCall& call);

}  // namespace velto
