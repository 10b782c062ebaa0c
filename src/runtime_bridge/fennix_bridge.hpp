// The file-drop bridge to an outside worker: a request file dropped into one folder, the
// response file of the same name awaited in another. Nothing else connects the two sides.
#pragma once

#include <chrono>
#include <cstdint>

#include "app/command.hpp"

namespace velto {

inline constexpr uint64_t kFennixDefaultTimeoutMs = 90000;
// A submission never holds the command thread longer than this, whatever it asks for.
inline constexpr uint64_t kFennixMaxTimeoutMs = 600000;

// The wait of a submission: "timeoutMs" when it is a non-negative integer (at most the
// ceiling above), else the default.
uint64_t fennix_timeout_ms(const json& args);

CommandResult fennix_bridge_status_command(CommandCall& call);
CommandResult fennix_submit_command(CommandCall& call);

}  // namespace velto
