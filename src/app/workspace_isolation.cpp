/*
 * Gives an agent run its own git worktree and branch, and later commits what the run left and
 * removes the folder while the branch stays. Creation resolves the starting folder, reads its
 * HEAD, finds the main worktree, picks a free name and adds the worktree there. Cleanup keeps no
 * record of what creation did: it takes the name from the folder and checks path and branch
 * against git's own list. Folder name and branch name must therefore keep matching. All git work
 * runs as child processes, each with its own time limit.
 */
#include "app/workspace_isolation.hpp"

#include <chrono>
#include <system_error>

#include "base/git.hpp"
#include "base/records.hpp"
#include "base/text.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

constexpr auto kGitLimit = std::chrono::seconds(120);
constexpr size_t kMaxNameLength = 80;
// Creation and cleanup both build the branch name from this prefix. After a change, worktrees made
// with the old prefix would no longer pass cleanup's branch check.
constexpr const char* kBranchPrefix = "zadoruza/";
// In git's ignore syntax the leading slash ties the pattern to the worktree's root and the
// trailing slash limits it to folders.
constexpr const char* kExcludeLine = "/.zadoruza/";

fs::path worktrees_folder(const fs::path& main_root) { return main_root / ".zadoruza" / "worktrees"; }

// git's answer, trimmed; its standard error (or the exit) as the failure text.
Result<std::string> git_text(const fs::path& folder, const std::vector<std::string>& args) {
  auto out = process::run(git::Runner(folder).command(args), kGitLimit);
  if (!out) return out.failure();
  if (out->timed_out) return fail("git " + args.front() + " did not finish in time");
  if (!out->status.success()) {
    std::string why = text::trim(text::to_utf8_lossy(out->err));
    if (why.empty()) why = "exit " + std::to_string(out->status.shell_code());
    return fail("git " + args.front() + ": " + why);
  }
  return text::trim(text::to_utf8_lossy(out->out));
}

// Not starting, running out of time and a non-zero exit all read as false, so callers cannot tell
// "no" from "could not ask".
bool git_succeeds(const fs::path& folder, const std::vector<std::string>& args) {
  auto out = process::run(git::Runner(folder).command(args), kGitLimit);
  return out && !out->timed_out && out->status.success();
}

struct Worktree {
  fs::path path;
  std::string branch;  // "refs/heads/..." or empty for a detached one
};

// `git worktree list --porcelain`; the first entry is the main worktree.
Result<std::vector<Worktree>> list_worktrees(const fs::path& folder) {
  auto listing = git_text(folder, {"worktree", "list", "--porcelain"});
  if (!listing) return listing.failure();
  std::vector<Worktree> trees;
  // Each entry opens with its "worktree" line, and a "branch" line belongs to the entry opened
  // last. "worktree /r/main" yields "/r/main" from position 9, and "branch refs/heads/dev" yields
  // "refs/heads/dev" from position 7. A detached worktree has no such line, so its branch stays
  // empty.
  for (auto line : text::split_lines(*listing)) {
    if (text::starts_with(line, "worktree ")) {
      std::error_code ec;
      fs::path path(std::string(line.substr(9)));
      // Resolved so that cleanup can compare these paths with its own resolved one. The weak form
      // accepts a listed worktree whose folder is gone; if resolving fails, the path stays as git
      // gave it.
      fs::path real = fs::weakly_canonical(path, ec);
      trees.push_back({ec ? path : real, ""});
    }
    if (text::starts_with(line, "branch ") && !trees.empty()) trees.back().branch = std::string(line.substr(7));
  }
  if (trees.empty()) return fail("git worktree list gave no worktree");
  return trees;
}

// Symbolic links are resolved because the result is later made relative to the top folder that git
// reports; an unresolved link would make the two paths diverge.
Result<fs::path> real_folder(const fs::path& dir) {
  std::error_code ec;
  fs::path real = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(real, ec)) return fail("folder not found: " + dir.string());
  return real;
}

// Keeps the main worktree's status clean of the run folders.
void exclude_run_folders(const fs::path& main_root) {
  // This is best effort: if git gives no answer, creation goes on without the exclude line. The
  // answer may be relative, so ".git" becomes ".git/info/exclude" under the main root.
  auto common = git_text(main_root, {"rev-parse", "--git-common-dir"});
  if (!common) return;
  fs::path exclude = fs::path(*common).is_absolute() ? fs::path(*common) : main_root / *common;
  exclude /= "info";
  std::error_code ec;
  fs::create_directories(exclude, ec);
  exclude /= "exclude";
  auto existing = read_file(exclude);
  std::string content = existing ? *existing : std::string();
  for (auto line : text::split_lines(content)) {
    if (text::trim(line) == kExcludeLine) return;
  }
  // Without this line break a last pattern such as "*.log" would run together with the new one
  // into "*.log/.zadoruza/".
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += std::string(kExcludeLine) + "\n";
  (void)write_text_atomic(exclude, content);
}

// A name no earlier run has used: neither its folder nor its branch exists.
std::string unused_name(const fs::path& main_root, const std::string& base) {
  // Tries the base name, then "-2", "-3" and so on. The branch has to be checked as well as the
  // folder because cleanup keeps it: once the run "a7" is cleaned up, its folder is gone but its
  // branch remains, so the next run with that id gets "a7-2".
  for (int n = 1;; ++n) {
    std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    std::error_code ec;
    bool taken = fs::exists(worktrees_folder(main_root) / name, ec) ||
                 git_succeeds(main_root, {"show-ref", "--verify", "--quiet", "refs/heads/" + std::string(kBranchPrefix) + name});
    if (!taken) return name;
  }
}

std::string not_a_run_workspace(const fs::path& dir) {
  return "not a workspace made for an agent run: " + dir.string() + " (nothing was removed)";
}

// What a run left: everything staged and committed on its branch. Empty when nothing was left.
Result<std::string> commit_leftovers(const fs::path& tree, const std::string& name) {
  if (auto added = git_text(tree, {"add", "-A"}); !added) return added.failure();
  // With --quiet, git exits with 0 when the index equals HEAD. There is then nothing to commit,
  // and the empty text tells the caller so.
  if (git_succeeds(tree, {"diff", "--cached", "--quiet"})) return std::string();
  // The -c options belong to git itself and must come before the subcommand, which is why "commit"
  // is appended last.
  std::vector<std::string> args = {"-c", "commit.gpgsign=false"};
  // A repository without an identity still gets its run's work committed.
  if (!git_succeeds(tree, {"config", "user.email"})) {
    args.insert(args.end(), {"-c", "user.name=Velto IDE agent", "-c", "user.email=agent@velto-ide.invalid"});
  }
  // --no-verify skips the pre-commit and commit-msg hooks, so a repository's checks cannot reject
  // the run's leftovers.
  args.insert(args.end(), {"commit", "--no-verify", "-q", "-m", "Agent run " + name + ": work left in its workspace"});
  if (auto committed = git_text(tree, args); !committed) return committed.failure();
  return git_text(tree, {"rev-parse", "HEAD"});
}

}  // namespace

// The order of the steps matters: the ending is trimmed last because the cut to 80 characters can
// itself leave a final '.' or ".lock". For "..run:7.lock." the filter gives ".run7.lock.", the
// leading strip "run7.lock.", and the loop removes first the dot and then ".lock", leaving "run7".
std::string worktree_name(std::string_view agent_iid) {
  std::string name;
  for (char c : agent_iid) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '_' || c == '-';
    if (!allowed) continue;
    // Compares with the name built so far, not with the previous input character, so "a./.b" also
    // becomes "a.b" once the slash is dropped.
    if (c == '.' && !name.empty() && name.back() == '.') continue;  // ".." is not allowed in a ref
    name += c;
  }
  size_t start = name.find_first_not_of(".-");
  name = start == std::string::npos ? std::string() : name.substr(start);
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  // Repeats because one removal can expose another forbidden ending: "a.lock.lock" needs two
  // rounds to become "a".
  for (;;) {
    if (!name.empty() && name.back() == '.') {
      name.pop_back();
    } else if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".lock") == 0) {
      name.resize(name.size() - 5);
    } else {
      break;
    }
  }
  return name;
}

Result<fs::path> create_run_workspace(const fs::path& parent_dir, std::string_view agent_iid) {
  auto parent = real_folder(parent_dir);
  if (!parent) return parent.failure();
  std::string base = worktree_name(agent_iid);
  if (base.empty()) return fail("agent id \"" + std::string(agent_iid) + "\" has no characters usable in a branch name");
  auto top = git_text(*parent, {"rev-parse", "--show-toplevel"});
  if (!top) return fail(kIsolationNeedsRepository);
  // Read in the starting folder, so a run started inside another run's worktree builds on that
  // branch's commit. Changes not yet committed there are not carried over. An empty repository has
  // no such commit and is refused.
  auto head = git_text(*parent, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"});
  if (!head || head->empty()) return fail(kIsolationNeedsRepository);
  auto trees = list_worktrees(*parent);
  if (!trees) return trees.failure();
  // A run started inside another run's worktree still gets its folder beside the others.
  const fs::path main_root = trees->front().path;
  // For a start in /r/src/app with the top folder /r this is "src/app", and the answer becomes
  // /r/.zadoruza/worktrees/a7/src/app for the name "a7".
  fs::path relative = parent->lexically_relative(fs::path(*top));
  std::string name = unused_name(main_root, base);
  fs::path tree = worktrees_folder(main_root) / name;
  exclude_run_folders(main_root);
  // The commit is passed explicitly because the command runs in the main worktree, whose HEAD may
  // be a different one. git refuses -b for a branch that already exists, so an existing branch is
  // not taken over.
  auto added = git_text(main_root, {"worktree", "add", "-q", "-b", kBranchPrefix + name, tree.string(), *head});
  if (!added) return added.failure();
  if (relative.empty() || relative == ".") return tree;
  return tree / relative;
}

Result<CleanedWorkspace> cleanup_run_workspace(const fs::path& dir) {
  std::error_code ec;
  fs::path real = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(real, ec)) return fail(not_a_run_workspace(dir));
  // `dir` may lie below the worktree's root, as it does when the run was started in a subfolder,
  // so the root is asked of git.
  auto top = git_text(real, {"rev-parse", "--show-toplevel"});
  if (!top) return fail(not_a_run_workspace(dir));
  auto trees = list_worktrees(real);
  if (!trees) return fail(not_a_run_workspace(dir));
  const fs::path tree = fs::weakly_canonical(fs::path(*top), ec);
  const fs::path& main_root = trees->front().path;
  const std::string name = tree.filename().string();
  // Only a linked worktree in the run folder whose branch is the run's own qualifies.
  const std::string branch = std::string("refs/heads/") + kBranchPrefix + name;
  // The parent must be exactly the run folder; a worktree nested deeper or placed elsewhere does
  // not count.
  bool ours = tree != main_root && tree.parent_path() == worktrees_folder(main_root);
  bool on_branch = false;
  for (const auto& entry : *trees) on_branch = on_branch || (entry.path == tree && entry.branch == branch);
  if (!ours || !on_branch || worktree_name(name) != name) return fail(not_a_run_workspace(dir));

  // The commit must come before the removal: if it fails, the function returns with the folder
  // still in place.
  auto commit = commit_leftovers(tree, name);
  if (!commit) return fail("could not keep the run's work, so its workspace stays: " + commit.error());
  // No --force is given, so git refuses when modified or untracked files have appeared since the
  // commit.
  if (auto removed = git_text(main_root, {"worktree", "remove", tree.string()}); !removed) {
    return fail("could not remove the run's workspace (its work is kept on " + std::string(kBranchPrefix) + name +
                "): " + removed.error());
  }
  return CleanedWorkspace{tree, kBranchPrefix + name, *commit};
}

CommandResult create_workspace_command(CommandCall& call) {
  std::string parent_dir = call.args.text("parentDir");
  std::string agent_iid = call.args.text("agentIid");
  if (text::is_blank(parent_dir)) return fail("parentDir is empty");
  auto made = create_run_workspace(parent_dir, agent_iid);
  if (!made) return made.failure();
  return ordered_json(made->string());
}

CommandResult cleanup_workspace_command(CommandCall& call) {
  std::string dir = call.args.text("dir");
  auto cleaned = cleanup_run_workspace(dir);
  if (!cleaned) return cleaned.failure();
  json reply = json::object();
  reply["branch"] = cleaned->branch;
  // Null tells the interface that the run left nothing to commit. The "removed" path below is the
  // worktree's root, which can lie above the folder named in the call.
  reply["commit"] = cleaned->commit.empty() ? json(nullptr) : json(cleaned->commit);
  reply["removed"] = cleaned->worktree.string();
  return ordered_json(reply);
}

}  // namespace velto
