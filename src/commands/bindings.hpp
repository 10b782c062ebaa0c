// What each subsystem contributes to the command table: its command names and bodies.
// Modes and the order of lookup belong to the table itself (command_table.cpp).
#pragma once

#include <span>
#include <string_view>

#include "app/command.hpp"

namespace velto {

struct CommandBinding {
  std::string_view name;
  CommandBody body;
};

std::span<const CommandBinding> shell_commands();
std::span<const CommandBinding> model_access_commands();
std::span<const CommandBinding> knowledge_commands();
std::span<const CommandBinding> agent_commands();
std::span<const CommandBinding> local_services_commands();
std::span<const CommandBinding> orchestration_commands();

}  // namespace velto
