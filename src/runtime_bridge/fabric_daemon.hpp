// Starting the task-fabric daemon ("go run ./cmd/weftd" in its source folder) when its port
// is silent, and waiting until it answers.
#pragma once

#include <chrono>
#include <filesystem>

#include "app/command.hpp"

namespace velto {

// ZADORUZA_FABRIC_DAEMON_DIR when it is not blank (used untrimmed); else "fabric-orchestrator"
// beside this program's build-time source folder.
std::filesystem::path fabric_daemon_folder();

// The status record with "started" set: false when the port already answered (nothing is
// spawned), true once the spawned daemon opened it within `limit`. The child is reaped by a
// thread of its own and left running whatever happens.
Result<json> start_go_fabric_daemon(std::chrono::milliseconds limit = std::chrono::seconds(8));

CommandResult go_fabric_status_command(CommandCall& call);
CommandResult start_go_fabric_daemon_command(CommandCall& call);

}  // namespace velto
