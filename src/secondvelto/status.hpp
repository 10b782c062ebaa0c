// Whether the SecondVelto note index is loaded.
#pragma once

#include "app/command.hpp"

namespace velto {

// {"indexed", "chunks", "root"}: the loaded index, else false, 0 and the configured root.
CommandResult secondvelto_status_command(CommandCall& call);

}  // namespace velto
