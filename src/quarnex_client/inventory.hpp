// Inventories of two local inference servers: whether each answers and which models it
// offers. An unreachable server is reported inside the record, never as a failure.
#pragma once

#include "app/command.hpp"

namespace velto {

CommandResult quarnex_inventory_command(CommandCall& call);
CommandResult llamacpp_inventory_command(CommandCall& call);

}  // namespace velto
