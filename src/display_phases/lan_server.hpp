// The LAN server: serves the built interface folder to other devices on the local network
// and answers with the address to open and a QR code of it. One server at a time.
#pragma once

#include <filesystem>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "base/result.hpp"

namespace velto {

// Fires the running server's shutdown signal and forgets its port and address.
void shutdown_lan_server(LanServerState& state);

// The "dist" folder that is served, found from the resource folder.
std::filesystem::path find_dist_folder(const std::filesystem::path& resource_folder);

CommandResult start_lan_server_command(CommandCall& call);
CommandResult stop_lan_server_command(CommandCall& call);
CommandResult lan_server_status_command(CommandCall& call);

}  // namespace velto
