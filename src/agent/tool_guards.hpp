// What the agent loop checks before a tool runs: destructive shell commands, and file changes
// made blind (over a file the agent never read) or with placeholder text that would cut a
// file down to a fragment. A guard that fires answers the call in the tool's place.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "agent/conversation.hpp"

namespace velto {

// Why the command must not run ("recursive delete", ...), or nothing.
std::optional<std::string> destructive_command_reason(std::string_view command);

// The first placeholder phrase ("rest unchanged", ...) the content holds, ignoring case.
std::optional<std::string> placeholder_phrase(std::string_view content);

// The "[blocked] ..." answer for a call the guards refuse, or nothing when it may run.
std::optional<std::string> guard_tool_call(const ToolCall& call, const std::filesystem::path& workspace,
                                           const std::set<std::string>& seen_paths);

}  // namespace velto
