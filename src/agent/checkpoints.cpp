/*
 * Records the state of a git work tree before an agent changes it and restores it on request.
 * take_checkpoint turns the tracked changes into a commit, pins it with a reference and stores it
 * in the registry with the list of untracked files; revert_checkpoint looks it up by run id,
 * checks the files out and reports the new ones. Both hold the repository's lock while git runs,
 * and the registry has a separate lock of its own.
 */
#include "agent/checkpoints.hpp"

#include <algorithm>

#include "base/git.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

// Nothing means git could not run or exited non-zero; a success without output is an empty string.
// take_checkpoint folds the two together with value_or where the difference does not matter.
std::optional<std::string> run_git(const git::Runner& git, const std::vector<std::string>& args) {
  auto out = process::run(git.command(args));
  if (!out || !out->status.success()) return std::nullopt;
  return text::trim(text::to_utf8_lossy(out->out));
}

std::set<std::string> untracked_paths(const git::Runner& git) {
  std::set<std::string> paths;
  // Ignored files are left out, so build output covered by .gitignore does not show up as created
  // by the run.
  auto listing = run_git(git, {"ls-files", "--others", "--exclude-standard"});
  if (!listing) return paths;
  for (auto line : text::split_lines(*listing)) {
    if (!line.empty()) paths.emplace(line);
  }
  return paths;
}

bool is_plain_ref_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// One lock per repository: "git stash create" refreshes the index, and two checkpoints of
// one repository at once (sub-agents of a swarm) would fail on its lock file.
std::mutex& repository_lock(const std::string& toplevel) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  // Guards the map only, while the caller locks the returned mutex. That reference stays valid
  // because entries are never erased and each mutex sits behind its own pointer.
  std::lock_guard hold(guard);
  auto& slot = locks[toplevel];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::string join(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

void CheckpointRegistry::insert(const std::string& run_id, RunCheckpoint checkpoint) {
  std::lock_guard guard(lock_);
  // A second checkpoint under the same id replaces the first.
  entries_[run_id] = std::move(checkpoint);
}

std::optional<RunCheckpoint> CheckpointRegistry::find(const std::string& run_id) const {
  std::lock_guard guard(lock_);
  auto found = entries_.find(run_id);
  if (found == entries_.end()) return std::nullopt;
  // Returned as a copy, so the caller can use it after the lock is released.
  return found->second;
}

CheckpointRegistry& checkpoint_registry() {
  static CheckpointRegistry registry;
  return registry;
}

std::optional<std::string> git_in_workspace(const std::filesystem::path& root, const std::vector<std::string>& args) {
  return run_git(git::Runner(root), args);
}

std::string checkpoint_ref_name(const std::string& run_id) {
  // Mirrors git's rules for a reference name: no dot at either end, no ".lock" suffix and no "..".
  bool plain = !run_id.empty() && run_id.front() != '.' && run_id.back() != '.' && !run_id.ends_with(".lock") &&
               run_id.find("..") == std::string::npos &&
               std::all_of(run_id.begin(), run_id.end(), [](char c) { return is_plain_ref_char(c) || c == '.'; });
  if (plain) return "refs/zadoruza/checkpoints/" + run_id;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Once an id needs encoding, its dots are encoded as well: "a::b" becomes "a%3A%3Ab" and "a..b"
  // becomes "a%2E%2Eb".
  for (char c : run_id) {
    if (is_plain_ref_char(c)) {
      encoded += c;
    } else {
      // A plain char may be negative, which would index kHex out of range after the shift.
      auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return "refs/zadoruza/checkpoints/" + (encoded.empty() ? std::string("%00") : encoded);
}

void take_checkpoint(App& app, const std::string& run_id, const std::string& workspace) {
  git::Runner git(workspace);
  if (!run_git(git, {"rev-parse", "--is-inside-work-tree"})) return;
  // Workspaces in different subfolders of one repository resolve to the same path here and thus
  // share a lock.
  std::string toplevel = run_git(git, {"rev-parse", "--show-toplevel"}).value_or(workspace);
  std::unique_lock repository(repository_lock(toplevel));
  std::string head = run_git(git, {"rev-parse", "HEAD"}).value_or("");
  // Makes a commit of the tracked changes without touching the files or the stash list, and prints
  // nothing when there are none.
  std::string stash = run_git(git, {"stash", "create"}).value_or("");
  // Nothing else refers to that commit, so without a reference git's garbage collection could
  // remove it.
  if (!stash.empty()) run_git(git, {"update-ref", checkpoint_ref_name(run_id), stash});
  // Prefers the stash commit, then the current commit. The literal "HEAD" remains for a repository
  // without commits, where the event below carries an empty snapshot.
  RunCheckpoint checkpoint{workspace, !stash.empty() ? stash : !head.empty() ? head : "HEAD", untracked_paths(git)};
  repository.unlock();
  checkpoint_registry().insert(run_id, std::move(checkpoint));
  app.emit("agent-checkpoint", ordered_json{{"id", run_id}, {"snapshot", !stash.empty() ? stash : head}});
}

Result<std::string> revert_checkpoint(const std::string& run_id) {
  auto checkpoint = checkpoint_registry().find(run_id);
  if (!checkpoint) return fail("no checkpoint recorded for this run");
  git::Runner git(checkpoint->root);
  // Reverts run as tasks: one at a time per repository, like checkpoints, for the index's sake.
  std::string toplevel = run_git(git, {"rev-parse", "--show-toplevel"}).value_or(checkpoint->root);
  std::lock_guard repository(repository_lock(toplevel));
  if (!run_git(git, {"checkout", checkpoint->snapshot, "--", "."})) return fail("git checkout failed — resolve manually");
  std::vector<std::string> created;
  for (const auto& path : untracked_paths(git)) {
    // With a.txt untracked at the start and a.txt and b.txt now, only b.txt is reported.
    if (!checkpoint->untracked_at_start.count(path)) created.push_back(path);
  }
  std::string report = "Reverted tracked changes to the pre-run snapshot.";
  if (!created.empty()) {
    report.append(" ").append(std::to_string(created.size()));
    report.append(" new file(s) the run created were left in place (review/remove): ").append(join(created, ", "));
  }
  return report;
}

CommandResult revert_checkpoint_command(CommandCall& call) {
  std::string id = call.args.text("id");
  auto report = revert_checkpoint(id);
  if (!report) return report.failure();
  return ordered_json(*report);
}

}  // namespace velto
