// Isolated working folders for agent runs: a git worktree per run on its own branch, under
// "<repository root>/.zadoruza/worktrees/", and its removal once the run's tab is closed.
// The branch keeps whatever the run left, so removing the folder loses nothing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "base/result.hpp"

namespace velto {

inline constexpr const char* kIsolationNeedsRepository =
    "workspace isolation needs a git repository with at least one commit";

// The agent id reduced to a valid branch-name component: [A-Za-z0-9._-] only, no "..", no
// leading '.' or '-', no trailing '.', no ".lock" ending, at most 80 characters. Empty when
// nothing usable is left.
std::string worktree_name(std::string_view agent_iid);

// Makes the worktree for a run started in `parent_dir` and answers the folder inside it that
// stands for `parent_dir` (its root when `parent_dir` is the repository's root).
Result<std::filesystem::path> create_run_workspace(const std::filesystem::path& parent_dir,
                                                   std::string_view agent_iid);

struct CleanedWorkspace {
  std::filesystem::path worktree;
  std::string branch;
  std::string commit;  // the commit made of what the run left, empty when nothing was left
};

// Commits what is left in the worktree that holds `dir` on its branch, then removes the
// worktree. Refuses, touching nothing, any folder that is not such a worktree.
Result<CleanedWorkspace> cleanup_run_workspace(const std::filesystem::path& dir);

CommandResult create_workspace_command(CommandCall& call);
CommandResult cleanup_workspace_command(CommandCall& call);

}  // namespace velto
