// The product's command table: every interface command in dispatch order, wired to the body
// of the subsystem that owns it.
#pragma once

#include <span>

#include "app/dispatcher.hpp"

namespace velto {

// The 94 commands of the interface's table, then the ones this build adds at the end.
inline constexpr size_t kCommandCount = 96;

// Built once; a name a subsystem binds that is not in the order, or is bound twice, ends the
// process at the first call (a wiring mistake, caught by the table's test).
std::span<const CommandRow> command_table();

// Gives the application the product's table, as start-up does.
void install_commands(App& app);

}  // namespace velto
