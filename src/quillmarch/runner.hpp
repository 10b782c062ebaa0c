// The campaign runner: an outside Python program ("run.py") in its own runtime folder with
// its campaigns ("campaigns"), its journal ("data/audit.jsonl") and its stop marker
// ("data/STOP"). These commands read and write its files and start it.
#pragma once

#include <filesystem>

#include "app/command.hpp"

namespace velto {

// ZADORUZA_QUILLMARCH when it is non-blank (used untrimmed), else the default folder.
// Determined afresh on every call; creates nothing.
std::filesystem::path swarm_runtime_dir();

// The Python interpreter that stands in for "python" and "pythonw".
inline constexpr const char* kPythonProgram = "python3";

CommandResult qm_list_campaigns_command(CommandCall& call);
CommandResult qm_activity_command(CommandCall& call);
CommandResult qm_stop_daemon_command(CommandCall& call);
CommandResult qm_open_config_command(CommandCall& call);
CommandResult qm_run_once_command(CommandCall& call);
CommandResult qm_start_daemon_command(CommandCall& call);

}  // namespace velto
