// Git checkpoints of agent runs: the commit a run can be reverted to, the reference that
// keeps it alive, and the untracked files of the moment, kept per run for the process.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/command.hpp"

namespace velto {

struct RunCheckpoint {
  std::string root;
  std::string snapshot;  // a commit id, or "HEAD"
  std::set<std::string> untracked_at_start;
};

class CheckpointRegistry {
 public:
  void insert(const std::string& run_id, RunCheckpoint checkpoint);
  std::optional<RunCheckpoint> find(const std::string& run_id) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, RunCheckpoint> entries_;
};

// The process-wide registry, created on first use; entries are never removed.
CheckpointRegistry& checkpoint_registry();

// git -C <root> <args...> under the safe configuration; the trimmed, lossily decoded
// standard output when git exits with 0, else nothing.
std::optional<std::string> git_in_workspace(const std::filesystem::path& root, const std::vector<std::string>& args);

// "refs/zadoruza/checkpoints/<id>": ids git accepts as they are stay unchanged; any other
// (sub-agent ids hold "::") has each byte outside [A-Za-z0-9_-] written as %XX.
std::string checkpoint_ref_name(const std::string& run_id);

// Records the run's checkpoint when `workspace` is inside a git work tree and emits
// "agent-checkpoint"; silent otherwise. Checkpoints of one repository are taken one at a
// time.
void take_checkpoint(App& app, const std::string& run_id, const std::string& workspace);

// Restores the tracked files of a run's checkpoint; files the run created are listed in the
// report, never deleted.
Result<std::string> revert_checkpoint(const std::string& run_id);

CommandResult revert_checkpoint_command(CommandCall& call);

}  // namespace velto
