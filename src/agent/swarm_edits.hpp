// What concurrently running agents (sub-agents of one swarm, or separate runs) share about
// the files they change: who changed which path lately, and one lock per file so that two
// agents never interleave their read-modify-write of the same file.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace velto {

inline constexpr std::chrono::seconds kSwarmEditMemory{300};

// Records that `agent_id` changed `path` (the argument exactly as the model wrote it) and
// answers the heads-up when another agent changed the same path text within the last five
// minutes. Older records are forgotten on the way.
std::optional<std::string> note_swarm_edit(const std::string& path, const std::string& agent_id);

// Held while one tool call changes the file; `file` is resolved inside the workspace.
std::unique_lock<std::mutex> lock_file_for_change(const std::filesystem::path& file);

}  // namespace velto
