/*
 * Exercises taking and reverting checkpoints against real temporary git repositories, and checks
 * the registry, git's references, the emitted event and the working tree. A checkpoint stores,
 * under a run id, the workspace root, a commit to return to and the files untracked at that
 * moment. A revert looks the id up, restores tracked files from that commit and names the files
 * created since. The simulated edits of a run therefore have to come after take_checkpoint, and
 * anything written before it counts as the user's own state.
 */
#include "agent/checkpoints.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app_state.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "fakes/git_repo.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::GitRepo;

class CheckpointTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  std::mutex lock;
  // Filled under the lock because the sub-agent test takes checkpoints from eight threads. Tests
  // that count events read it unlocked as soon as take_checkpoint returns, so they rely on the
  // event being delivered before that return.
  std::vector<ordered_json> checkpoints;
  // Must stay below home: members are constructed in declaration order and this initializer calls
  // home.root().
  GitRepo repo{home.root() / "ws"};

  void SetUp() override {
    register_managed_states(app);
    app.set_event_sink([this](const std::string& event, const ordered_json& payload) {
      std::lock_guard guard(lock);
      if (event == "agent-checkpoint") checkpoints.push_back(payload);
    });
  }

  // Run ids are process-wide in the registry, so each test takes its own.
  std::string run_id(const std::string& tag) {
    static std::atomic<int> counter{0};
    return tag + "-" + std::to_string(counter++);
  }

  // Puts the id into the reference name unencoded, which works for ids from run_id made of
  // letters, digits and hyphens. Ids containing "::" are stored under an encoded name and have to
  // go through checkpoint_ref_name. A missing reference makes rev-parse exit with a failure, which
  // becomes nullopt.
  std::optional<std::string> ref_of(const std::string& id) {
    auto out = process::run({.argv = {"git", "-C", repo.root().string(), "rev-parse", "--verify", "-q",
                                      "refs/zadoruza/checkpoints/" + id}});
    if (!out || !out->status.success()) return std::nullopt;
    return text::trim(out->out);
  }
};

TEST_F(CheckpointTest, CleanTreeRecordsHeadWithoutAReference) {
  repo.write("a.txt", "one\n");
  repo.commit_all("init");
  std::string head = repo.git({"rev-parse", "HEAD"});
  std::string id = run_id("clean");
  take_checkpoint(app, id, repo.root().string());
  auto recorded = checkpoint_registry().find(id);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->snapshot, head);
  EXPECT_EQ(recorded->root, repo.root().string());
  // With nothing to stash the snapshot is HEAD's own commit, which the branch already keeps
  // reachable, so no extra reference is needed.
  EXPECT_FALSE(ref_of(id));
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(checkpoints[0], (ordered_json{{"id", id}, {"snapshot", head}}));
}

TEST_F(CheckpointTest, DirtyTreeKeepsTheStashCommitAliveWithoutTouchingTheStashList) {
  repo.write("a.txt", "one\n");
  repo.commit_all("init");
  repo.write("a.txt", "two\n");
  repo.write("new.txt", "untracked\n");
  std::string id = run_id("dirty");
  take_checkpoint(app, id, repo.root().string());
  auto recorded = checkpoint_registry().find(id);
  ASSERT_TRUE(recorded);
  EXPECT_NE(recorded->snapshot, repo.git({"rev-parse", "HEAD"}));
  // The snapshot commit is on no branch, and without a reference git's garbage collection could
  // remove it before a revert needs it.
  EXPECT_EQ(ref_of(id), recorded->snapshot);
  EXPECT_EQ(repo.git({"stash", "list"}), "");
  EXPECT_EQ(repo.read("a.txt"), "two\n");
  // Remembering new.txt here is what lets a later revert leave it out of the files the run
  // created.
  EXPECT_EQ(recorded->untracked_at_start, (std::set<std::string>{"new.txt"}));
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(checkpoints[0]["snapshot"], recorded->snapshot);
}

TEST_F(CheckpointTest, RepositoryWithoutCommitsFallsBackToHead) {
  repo.write("a.txt", "one\n");
  repo.git({"add", "a.txt"});
  std::string id = run_id("empty");
  take_checkpoint(app, id, repo.root().string());
  auto recorded = checkpoint_registry().find(id);
  ASSERT_TRUE(recorded);
  // With no commit to resolve, the registry holds the literal word HEAD instead of a hash. The
  // event does not pass that word on.
  EXPECT_EQ(recorded->snapshot, "HEAD");
  EXPECT_FALSE(ref_of(id));
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(checkpoints[0]["snapshot"], "");
  // Nothing can be checked out of a repository without commits.
  auto reverted = revert_checkpoint(id);
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error(), "git checkout failed — resolve manually");
}

TEST_F(CheckpointTest, FolderOutsideAWorkTreeRecordsNothing) {
  auto plain = home.root() / "plain";
  std::filesystem::create_directories(plain);
  std::string id = run_id("plain");
  take_checkpoint(app, id, plain.string());
  take_checkpoint(app, id, (home.root() / "missing").string());
  EXPECT_FALSE(checkpoint_registry().find(id));
  EXPECT_TRUE(checkpoints.empty());
  auto reply = testing::call(app, "revert_checkpoint", json{{"id", id}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "no checkpoint recorded for this run");
}

TEST_F(CheckpointTest, SameRunTwiceReplacesTheEntryAndMovesTheReference) {
  repo.write("a.txt", "one\n");
  repo.commit_all("init");
  std::string id = run_id("twice");
  repo.write("a.txt", "two\n");
  take_checkpoint(app, id, repo.root().string());
  // Copies the hash out before the second checkpoint replaces the registry entry under the same
  // id.
  auto first = checkpoint_registry().find(id)->snapshot;
  repo.write("a.txt", "three\n");
  take_checkpoint(app, id, repo.root().string());
  auto second = checkpoint_registry().find(id)->snapshot;
  EXPECT_NE(first, second);
  EXPECT_EQ(ref_of(id), second);
}

TEST_F(CheckpointTest, RevertRestoresTrackedFilesAndListsButKeepsNewOnes) {
  repo.write("a.txt", "one\n");
  repo.write("sub/b.txt", "bee\n");
  repo.commit_all("init");
  repo.write("a.txt", "uncommitted\n");
  repo.write("before.txt", "was here\n");
  std::string id = run_id("revert");
  take_checkpoint(app, id, repo.root().string());

  // What the run did: edits, a deletion and two new files.
  repo.write("a.txt", "agent edit\n");
  std::filesystem::remove(repo.root() / "sub/b.txt");
  repo.write("made1.txt", "x");
  repo.write("sub/made2.txt", "y");

  // The second pass shows that a revert neither uses up the registry entry nor changes its own
  // answer: both times a.txt returns to its uncommitted text rather than the committed "one", and
  // the same two files are listed. before.txt is not counted because it was untracked when the
  // checkpoint was taken.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto reply = testing::call(app, "revert_checkpoint", json{{"id", id}});
    ASSERT_TRUE(reply.ok) << reply.error();
    std::string text = reply.value.get<std::string>();
    const std::string head = "Reverted tracked changes to the pre-run snapshot. 2 new file(s) the run created "
                             "were left in place (review/remove): ";
    // Has to be a fatal assertion, since the substr on the next line throws when the text is
    // shorter than the expected opening.
    ASSERT_EQ(text.substr(0, head.size()), head);
    std::string listed = text.substr(head.size());
    EXPECT_TRUE(listed == "made1.txt, sub/made2.txt" || listed == "sub/made2.txt, made1.txt") << listed;
    EXPECT_EQ(repo.read("a.txt"), "uncommitted\n");
    EXPECT_EQ(repo.read("sub/b.txt"), "bee\n");
    EXPECT_EQ(repo.read("before.txt"), "was here\n");
    EXPECT_TRUE(std::filesystem::exists(repo.root() / "made1.txt"));
    EXPECT_TRUE(std::filesystem::exists(repo.root() / "sub/made2.txt"));
  }
}

TEST_F(CheckpointTest, RevertWithoutNewFilesGivesTheSentenceAlone) {
  repo.write("a.txt", "one\n");
  repo.commit_all("init");
  std::string id = run_id("plain-revert");
  take_checkpoint(app, id, repo.root().string());
  repo.write("a.txt", "changed\n");
  auto reverted = revert_checkpoint(id);
  ASSERT_TRUE(reverted) << reverted.error();
  EXPECT_EQ(*reverted, "Reverted tracked changes to the pre-run snapshot.");
  EXPECT_EQ(repo.read("a.txt"), "one\n");
}

TEST_F(CheckpointTest, RevertOfAVanishedWorkspaceFails) {
  repo.write("a.txt", "one\n");
  repo.commit_all("init");
  std::string id = run_id("vanished");
  take_checkpoint(app, id, repo.root().string());
  // The registry entry survives the deletion, so the failure comes from git and not from an
  // unknown id.
  std::filesystem::remove_all(repo.root());
  auto reverted = revert_checkpoint(id);
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error(), "git checkout failed — resolve manually");
}

TEST_F(CheckpointTest, RepositoryConfigCannotRunPrograms) {
  auto marker = home.root() / "program-ran";
  std::string touch = "touch '" + marker.string() + "'";
  repo.write(".gitattributes", "*.txt filter=evil\n");
  repo.write("a.txt", "one\n");
  // Committed before the filters are configured, because staging a .txt file with them active
  // could create the marker ahead of the calls under test.
  repo.commit_all("init");
  // Each planted command creates the marker file. The trailing true takes the arguments git
  // appends to the fsmonitor command, and cat in the filters passes file content through, so a
  // filter that ran would show up by the marker and not by damaged text.
  repo.git({"config", "core.fsmonitor", touch + "; true"});
  repo.git({"config", "filter.evil.clean", touch + "; cat"});
  repo.git({"config", "filter.evil.smudge", touch + "; cat"});
  repo.git({"config", "filter.evil.process", touch});
  // Git runs the first hook after a checkout, as in a revert, and the second when a reference is
  // updated, as when a dirty checkpoint is kept. Both need the executable bit, or git ignores
  // them.
  for (const char* hook : {"post-checkout", "reference-transaction"}) {
    testing::write_text(repo.root() / ".git" / "hooks" / hook, "#!/bin/sh\n" + touch + "\n");
    std::filesystem::permissions(repo.root() / ".git" / "hooks" / hook, std::filesystem::perms::owner_all);
  }
  // Make sure git would stat-miss the file and run the clean filter.
  repo.write("a.txt", "two\n");

  std::string id = run_id("hostile");
  take_checkpoint(app, id, repo.root().string());
  ASSERT_TRUE(checkpoint_registry().find(id));
  EXPECT_TRUE(ref_of(id));
  repo.write("a.txt", "three\n");
  ASSERT_TRUE(revert_checkpoint(id));
  EXPECT_EQ(repo.read("a.txt"), "two\n");
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a program from the repository's config ran";
}

TEST(CheckpointRefName, KeepsPlainIdsAndEncodesTheRest) {
  // Bytes git refuses, or that would split the name into further path levels, become a percent
  // sign and two hex digits: ':' is 3A, so "run-1::sub2" ends in run-1%3A%3Asub2. A dot stays when
  // it is harmless, as in "a.b_c", and is encoded where git forbids it: doubled, leading, or
  // starting a final ".lock".
  const std::pair<const char*, const char*> cases[] = {
      {"run-1", "refs/zadoruza/checkpoints/run-1"},
      {"a.b_c", "refs/zadoruza/checkpoints/a.b_c"},
      {"run-1::sub2", "refs/zadoruza/checkpoints/run-1%3A%3Asub2"},
      {"run-1::sub2::sub1", "refs/zadoruza/checkpoints/run-1%3A%3Asub2%3A%3Asub1"},
      {"x..y", "refs/zadoruza/checkpoints/x%2E%2Ey"},
      {".hidden", "refs/zadoruza/checkpoints/%2Ehidden"},
      {"name.lock", "refs/zadoruza/checkpoints/name%2Elock"},
      {"a b/c~^", "refs/zadoruza/checkpoints/a%20b%2Fc%7E%5E"},
      {"", "refs/zadoruza/checkpoints/%00"},
  };
  for (const auto& [id, ref] : cases) {
    EXPECT_EQ(checkpoint_ref_name(id), ref) << id;
    // Asks git itself, so a wrong expectation in the table fails even when the function agrees
    // with it.
    auto check = process::run({.argv = {"git", "check-ref-format", ref}});
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->status.success()) << ref;
  }
}

TEST_F(CheckpointTest, SubAgentsCheckpointOneRepositoryAtOnce) {
  repo.write("a.txt", "one\n");
  repo.commit_all("init");
  repo.write("a.txt", "dirty\n");
  const std::string parent = run_id("swarm");
  std::vector<std::thread> agents;
  for (int k = 1; k <= 8; ++k) {
    // k is captured by value because the loop changes it while earlier threads may still be
    // starting.
    agents.emplace_back([&, k] { take_checkpoint(app, parent + "::sub" + std::to_string(k), repo.root().string()); });
  }
  for (auto& agent : agents) agent.join();
  const std::string head = repo.git({"rev-parse", "HEAD"});
  for (int k = 1; k <= 8; ++k) {
    std::string id = parent + "::sub" + std::to_string(k);
    auto recorded = checkpoint_registry().find(id);
    ASSERT_TRUE(recorded) << id;
    // The tree is dirty, so a snapshot equal to HEAD means that this call failed to get its own
    // stash commit while the others were working in the same repository.
    EXPECT_NE(recorded->snapshot, head) << "the stash commit was lost to a racing checkpoint: " << id;
    std::string ref = checkpoint_ref_name(id);
    EXPECT_EQ(repo.git({"rev-parse", "--verify", "-q", ref}), recorded->snapshot) << ref;
  }
}

}  // namespace
}  // namespace velto
