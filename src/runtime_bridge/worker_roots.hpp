// Where the fabric worker may walk. The daemon names a task's root, and anything that holds
// the daemon's port may enqueue tasks, so the worker searches only inside the workspaces the
// user gave this program: the settings' default workspace and the start-up workspace, or the
// home folder when neither is set.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace velto {

// The allowed folders, resolved (links followed); those that do not resolve are left out.
std::vector<std::filesystem::path> fabric_worker_workspaces();

// Nothing when `root` (absolute) resolves to one of the folders or lies below one; else the
// outcome text "fabric task root is outside the allowed workspaces: <root>".
Status check_fabric_worker_root(const std::string& root, const std::vector<std::filesystem::path>& workspaces);

}  // namespace velto
