/*
 * Checks the git worktrees that give an agent run its own copy of a repository. Creating one turns
 * the run's id into a folder and branch name and returns the path matching the requested folder.
 * Cleaning up commits what the run left onto that branch, then removes the worktree, so the work
 * stays reachable through the branch. The refusal tests matter most for changes here, since
 * cleanup deletes folders and must reject whatever it did not make.
 */
#include "app/workspace_isolation.hpp"

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "fakes/git_repo.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::call;

struct NameCase {
  std::string iid;
  std::string name;
};

class WorktreeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(WorktreeName, KeepsOnlyWhatABranchNameAllows) { EXPECT_EQ(worktree_name(GetParam().iid), GetParam().name); }

// Unusable characters are dropped and not replaced, so "a b/c:d\\e" becomes "abcde". Runs of dots
// shrink to one, and leading dots or dashes and a final ".lock" go, because git refuses such
// branch names. The result ends at 80 characters and may be empty, which create_workspace has to
// refuse.
INSTANTIATE_TEST_SUITE_P(Cases, WorktreeName,
                         ::testing::Values(NameCase{"claude-run-1712", "claude-run-1712"},
                                           NameCase{"claude#2-run-17", "claude2-run-17"},
                                           NameCase{"a b/c:d\\e", "abcde"}, NameCase{"../../etc", "etc"},
                                           NameCase{"x..y...z", "x.y.z"}, NameCase{"--force", "force"},
                                           NameCase{"run.lock", "run"}, NameCase{"run.lock.", "run"},
                                           NameCase{"é✓", ""}, NameCase{"..", ""},
                                           NameCase{std::string(200, 'a'), std::string(80, 'a')}));

class WorkspaceIsolationTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  // Declared after home, because the repository lives inside it.
  testing::GitRepo repo{home.root() / "repo"};

  void SetUp() override {
    register_managed_states(app);
    repo.write("src/main.c", "int main() { return 0; }\n");
    repo.write("README", "hello\n");
    // A worktree needs a commit to check out; without this one, create would be refused like the
    // empty repository below.
    repo.commit_all("first");
  }

  testing::Reply create(const fs::path& parent, const std::string& iid) {
    return call(app, "create_workspace", {{"parentDir", parent.string()}, {"agentIid", iid}});
  }
  testing::Reply cleanup(const fs::path& dir) { return call(app, "cleanup_workspace", {{"dir", dir.string()}}); }
  // Replies hold resolved paths, so expectations start from the canonical root in case the
  // temporary folder is reached through a link.
  fs::path root() const { return fs::canonical(repo.root()); }
};

TEST_F(WorkspaceIsolationTest, MakesAWorktreeOnItsOwnBranchAndKeepsTheMainStatusClean) {
  auto made = create(repo.root(), "claude#2-run-17");
  ASSERT_TRUE(made.ok) << made.error();
  fs::path tree = root() / ".zadoruza" / "worktrees" / "claude2-run-17";
  EXPECT_EQ(made.value, tree.string());
  EXPECT_EQ(testing::read_text(tree / "README"), "hello\n");
  EXPECT_EQ(repo.git({"-C", tree.string(), "rev-parse", "--abbrev-ref", "HEAD"}), "zadoruza/claude2-run-17");
  // The worktrees lie inside the repository, so an empty status shows that their folder is not
  // reported as untracked.
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");

  // The same id again gets a fresh folder and branch; a subfolder maps to its copy.
  auto again = create(repo.root() / "src", "claude#2-run-17");
  ASSERT_TRUE(again.ok) << again.error();
  // The taken name gets the suffix "-2", and the requested subfolder "src" is appended to the new
  // worktree's path.
  EXPECT_EQ(again.value, (root() / ".zadoruza" / "worktrees" / "claude2-run-17-2" / "src").string());
  EXPECT_TRUE(fs::exists(fs::path(again.value.get<std::string>()) / "main.c"));
}

TEST_F(WorkspaceIsolationTest, RefusesFoldersThatCannotBeIsolated) {
  fs::path plain = home.root() / "plain";
  fs::create_directories(plain);
  // A repository without commits gives the same error as a plain folder, since it has nothing to
  // check out.
  testing::GitRepo empty(home.root() / "empty");
  struct Case {
    fs::path parent;
    std::string iid;
    std::string error;
  };
  for (const auto& c : {Case{plain, "a", kIsolationNeedsRepository}, Case{empty.root(), "a", kIsolationNeedsRepository},
                        Case{home.root() / "missing", "a", "folder not found: " + (home.root() / "missing").string()},
                        Case{repo.root(), "::", "agent id \"::\" has no characters usable in a branch name"}}) {
    auto reply = create(c.parent, c.iid);
    EXPECT_FALSE(reply.ok) << c.parent;
    EXPECT_EQ(reply.error(), c.error);
  }
  // The refusal for "::" happens inside a usable repository, so this shows that the id is checked
  // before anything is created.
  EXPECT_FALSE(fs::exists(repo.root() / ".zadoruza"));
}

TEST_F(WorkspaceIsolationTest, CleanupCommitsWhatTheRunLeftThenRemovesTheWorktree) {
  auto made = create(repo.root(), "gpt-run-5");
  ASSERT_TRUE(made.ok) << made.error();
  fs::path tree(made.value.get<std::string>());
  testing::write_text(tree / "README", "changed\n");
  testing::write_text(tree / "new.txt", "new\n");

  auto cleaned = cleanup(tree / "src");  // any folder inside the worktree names it
  ASSERT_TRUE(cleaned.ok) << cleaned.error();
  EXPECT_EQ(cleaned.value["branch"], "zadoruza/gpt-run-5");
  EXPECT_EQ(cleaned.value["removed"], tree.string());
  EXPECT_FALSE(fs::exists(tree));
  // One file was changed and the other was never added to git, so both kinds must be in the
  // commit. The helper returns output without the final newline, hence "changed".
  EXPECT_EQ(repo.git({"show", "zadoruza/gpt-run-5:README"}), "changed");
  EXPECT_EQ(repo.git({"show", "zadoruza/gpt-run-5:new.txt"}), "new");
  // The reported commit is the tip of the run's branch, which outlives the worktree.
  EXPECT_EQ(repo.git({"rev-parse", "zadoruza/gpt-run-5"}), cleaned.value["commit"].get<std::string>());
  EXPECT_EQ(repo.read("README"), "hello\n");  // the user's own checkout is untouched

  // A run that left nothing: no commit, the folder still goes.
  auto idle = create(repo.root(), "idle");
  ASSERT_TRUE(idle.ok);
  auto idle_cleaned = cleanup(idle.value.get<std::string>());
  ASSERT_TRUE(idle_cleaned.ok) << idle_cleaned.error();
  EXPECT_TRUE(idle_cleaned.value["commit"].is_null());
}

TEST_F(WorkspaceIsolationTest, CleanupRefusesEveryOtherFolderAndDeletesNothing) {
  fs::path plain = home.root() / "plain";
  testing::write_text(plain / "keep.txt", "keep");
  // A worktree of the user's own, and one in the run folder on a branch of the user's.
  repo.git({"worktree", "add", "-q", "-b", "mine", (home.root() / "mine").string()});
  fs::path squatter = root() / ".zadoruza" / "worktrees" / "squat";
  // The location is right but the branch is "feature", so being in the run folder must not be
  // enough for removal.
  repo.git({"worktree", "add", "-q", "-b", "feature", squatter.string()});
  // An uncommitted file is what a wrong removal would lose for good.
  testing::write_text(squatter / "wip.txt", "wip");
  // The list includes "src" of the main checkout: a subfolder is accepted only when it belongs to
  // a run's worktree. The folder holding the worktrees is refused as well.
  for (const auto& dir : {repo.root(), repo.root() / "src", plain, home.root() / "mine", squatter,
                          home.root() / "missing", root() / ".zadoruza"}) {
    auto reply = cleanup(dir);
    EXPECT_FALSE(reply.ok) << dir;
    EXPECT_EQ(reply.error(), "not a workspace made for an agent run: " + dir.string() + " (nothing was removed)");
  }
  EXPECT_TRUE(fs::exists(plain / "keep.txt"));
  EXPECT_TRUE(fs::exists(home.root() / "mine" / "README"));
  EXPECT_TRUE(fs::exists(squatter / "wip.txt"));
  EXPECT_EQ(repo.read("README"), "hello\n");
}

}  // namespace
}  // namespace velto
