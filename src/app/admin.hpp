// The dispatcher's own two commands.
#pragma once

#include "app/command.hpp"

namespace velto {

// True when the token equals VELTO_IDE_MASTER_KEY byte for byte (read at each call).
CommandResult admin_verify_command(CommandCall& call);

// No external plugins are loaded; replies null.
CommandResult load_external_plugins_command(CommandCall& call);

}  // namespace velto
