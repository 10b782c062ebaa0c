/*
 * Checks run_verification, which collects git status and diff output from a workspace into an
 * evidence record, and run_command_with_timeout, which runs a program under a time limit. Most
 * tests change a real repository in a temporary home, call the command through verify() and read
 * the status, the git texts and the warnings. The first warning is a fixed notice, so trouble with
 * git is looked for at index 1. One test puts a fake git first to force a time-out, and the last
 * one calls the helper directly.
 */
#include "runtime_bridge/verification.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_programs.hpp"
#include "fakes/git_repo.hpp"
#include "base/text.hpp"
#include "runtime_bridge/timed_command.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;

class VerificationTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  GitRepo repo{home.root() / "ws"};

  // The command takes one parameter that is itself called args, hence the extra level of wrapping.
  testing::Reply verify(json args) { return testing::call(app, "run_verification", json{{"args", std::move(args)}}); }
};

TEST_F(VerificationTest, WorkspaceMustBeAnExistingFolder) {
  testing::write_text(home.root() / "file", "");
  // The path is trimmed before it is checked: blanks alone count as no path, and the message for "
  // <home>/file " shows it without the spaces. A regular file gets the same error as a missing
  // folder.
  struct Case {
    std::string workspace;
    std::string error;
  } cases[] = {
      {"  \t", "verification requires a workspace path"},
      {"", "verification requires a workspace path"},
      {" " + (home.root() / "file").string() + " ", "verification workspace not found: " + (home.root() / "file").string()},
      {(home.root() / "nope").string(), "verification workspace not found: " + (home.root() / "nope").string()},
  };
  for (const auto& c : cases) {
    auto reply = verify(json{{"workspace", c.workspace}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), c.error);
  }
  auto no_args = verify(json::object());
  EXPECT_EQ(no_args.error(), "verification requires a workspace path");
  // A value of the wrong type fails during argument parsing, before the workspace is looked at.
  auto bad = verify("x");
  EXPECT_EQ(bad.error(),
            "invalid args `args` for command `run_verification`: invalid type: string \"x\", expected struct "
            "VerificationArgs");
  // The workspace is valid here, so the negative time limit is the sole cause of the error.
  auto bad_member = verify(json{{"workspace", repo.root().string()}, {"timeoutMs", -5}});
  EXPECT_EQ(bad_member.error(),
            "invalid args `args` for command `run_verification`: invalid value: integer `-5`, expected u64");
}

TEST_F(VerificationTest, CleanRepositoryGivesCleanEvidence) {
  repo.write("a.txt", "one\n");
  repo.commit_all("init");
  // The prompt has five characters but é takes two bytes in UTF-8, so promptBytes below is 6.
  auto reply = verify(json{{"workspace", " " + repo.root().string() + " "}, {"prompt", "héllo"}});
  ASSERT_TRUE(reply.ok) << reply.error();
  const auto& run = reply.value;
  EXPECT_EQ(run["schema"], "zadoruza.verification_run.v2");
  EXPECT_EQ(run["status"], "evidence_clean");
  EXPECT_EQ(run["preset"], "evidence-collector");
  EXPECT_EQ(run["workspace"], repo.root().string());
  EXPECT_EQ(run["gitStatus"], "");
  EXPECT_EQ(run["gitDiffStat"], "");
  EXPECT_EQ(run["gitDiffPreview"], "");
  EXPECT_EQ(run["warnings"], ordered_json({"This verifier collected git/file evidence only; it did not execute tests "
                                            "or mutate the workspace."}));
  std::string run_id = run["runId"];
  EXPECT_EQ(run_id.rfind("verify-", 0), 0u);
  ASSERT_EQ(run["lanes"].size(), 1u);
  const auto& lane = run["lanes"][0];
  EXPECT_EQ(lane["verdict"], "No git diff detected by deterministic collector.");
  EXPECT_EQ(lane["parsed"], ordered_json({{"maxTokens", nullptr}, {"promptBytes", 6}}));
  // The lane repeats the run's provenance, and the run id turns up again inside it as runId and
  // sessionId; the three must agree.
  EXPECT_EQ(lane["provenance"], run["provenance"]);
  EXPECT_EQ(run["provenance"]["runId"], run_id);
  EXPECT_EQ(run["provenance"]["authorSurface"]["sessionId"], run_id);
  EXPECT_EQ(run["provenance"]["locationPlane"]["resolvedCwd"], repo.root().string());
  // Only the ending is checked; the part in front of it is left open.
  std::string surface = run["provenance"]["authorSurface"]["surfaceId"];
  EXPECT_EQ(surface.substr(surface.size() - 8), "-runtime");
  // Assembled member by member: keys byte-sorted.
  EXPECT_EQ(run.begin().key(), "createdAt");
}

TEST_F(VerificationTest, ChangesNeedReview) {
  repo.write("a.txt", "one\n");
  repo.commit_all("init");
  // The diff holds a line of 30000 characters, more than the preview keeps, so it is cut to
  // exactly 20000 characters.
  repo.write("a.txt", std::string(30000, 'x') + "\n");
  auto reply = verify(json{{"workspace", repo.root().string()}, {"preset", "independent-model-review"},
                           {"maxTokens", 512}});
  ASSERT_TRUE(reply.ok) << reply.error();
  const auto& run = reply.value;
  EXPECT_EQ(run["status"], "needs_review");
  EXPECT_EQ(run["preset"], "independent-model-review");
  // Git's first column is for staged changes and the second for the working tree, so a space
  // before the M means modified but not staged.
  EXPECT_EQ(run["gitStatus"], " M a.txt\n");
  EXPECT_NE(run["gitDiffStat"].get<std::string>().find("a.txt"), std::string::npos);
  EXPECT_EQ(text::char_count(run["gitDiffPreview"].get<std::string>()), 20000u);
  EXPECT_EQ(run["lanes"][0]["parsed"]["maxTokens"], 512);
  EXPECT_EQ(run["lanes"][0]["verdict"], "Workspace has uncommitted changes requiring review.");

  // An untracked file does not show up in git diff. The empty diff stat below proves that the
  // status text is enough to ask for a review.
  GitRepo untracked(home.root() / "u");
  untracked.write("a.txt", "one\n");
  untracked.commit_all("init");
  untracked.write("new.txt", "n\n");
  auto only_untracked = verify(json{{"workspace", untracked.root().string()}});
  EXPECT_EQ(only_untracked.value["gitStatus"], "?? new.txt\n");
  EXPECT_EQ(only_untracked.value["gitDiffStat"], "");
  EXPECT_EQ(only_untracked.value["status"], "needs_review");
}

// Git's failure becomes a warning and not an error. Its status output is empty, which counts as
// clean, so the warning is the one sign that no repository was examined.
TEST_F(VerificationTest, FolderOutsideARepositoryIsCleanWithGitsComplaint) {
  fs::create_directories(home.root() / "plain");
  auto reply = verify(json{{"workspace", (home.root() / "plain").string()}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["status"], "evidence_clean");
  ASSERT_EQ(reply.value["warnings"].size(), 2u);
  EXPECT_EQ(reply.value["warnings"][1].get<std::string>().rfind("git status stderr: fatal: not a git repository", 0),
            0u);
}

TEST_F(VerificationTest, RepositoryConfigCannotRunPrograms) {
  auto marker = home.root() / "ran";
  std::string touch = "touch '" + marker.string() + "'";
  // Ties each .txt file to the filter and diff driver named evil, which get their commands from
  // the config below.
  repo.write(".gitattributes", "*.txt filter=evil diff=evil\n");
  repo.write("a.txt", "one\n");
  // Committed before the config is set; otherwise the commit itself would run the clean filter and
  // create the marker too early.
  repo.commit_all("init");
  repo.git({"config", "core.fsmonitor", touch + "; true"});
  // The trailing cat passes the content through, so if this ran the marker would be the only
  // trace.
  repo.git({"config", "filter.evil.clean", touch + "; cat"});
  repo.git({"config", "diff.evil.textconv", touch + "; cat"});
  repo.git({"config", "diff.evil.command", touch});
  repo.git({"config", "diff.external", touch});
  repo.git({"config", "core.pager", touch});
  // A changed file gives git a reason to use the filter and the diff commands.
  repo.write("a.txt", "two\n");
  auto reply = verify(json{{"workspace", repo.root().string()}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["status"], "needs_review");
  // The diff text must still be there, so skipping the diff altogether would not pass.
  EXPECT_NE(reply.value["gitDiffPreview"].get<std::string>().find("+two"), std::string::npos);
  EXPECT_FALSE(fs::exists(marker)) << "a program from the repository's config ran";
}

TEST_F(VerificationTest, StatusTimeOutIsAWarningAndKillsTheGroup) {
  // The helper creates this file after one second. Finding it would mean that the time-out ended
  // git but left its child running.
  auto marker = home.root() / "late";
  // Git calls other than status exit with 0 and print nothing, so the status time-out is the one
  // failure in this run.
  testing::FakeBin bin(home.root() / "bin");
  // A git whose status never answers, with a helper of its own that would outlive a plain kill.
  bin.add("git", "#!/bin/sh\ncase \" $* \" in *\" status \"*) ;; *) exit 0 ;; esac\n(sleep 1; touch '" +
                     marker.string() + "') &\nexec sleep 30\n");
  // A limit of 0 is taken as it stands and runs out at once; it does not mean waiting without end.
  auto reply = verify(json{{"workspace", repo.root().string()}, {"timeoutMs", 0}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["warnings"][1], "git status failed: command timed out after 0ms");
  EXPECT_EQ(reply.value["gitStatus"], "");
  // Waits past the helper's one second, since the marker's absence would prove nothing before
  // that.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(TimedCommand, RunsAndReportsItsOutcome) {
  auto ok = run_command_with_timeout({.argv = {"sh", "-c", "printf out; printf err >&2"}}, 5000);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->stdout_text, "out");
  EXPECT_EQ(ok->stderr_text, "err");
  EXPECT_TRUE(ok->success);
  // Octal 377 is the byte ff, which is not valid UTF-8, and the text comes back empty without a
  // replacement character. Exit code 3 still yields a result with success false.
  auto bad = run_command_with_timeout({.argv = {"sh", "-c", "printf '\\377'; exit 3"}}, 5000);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->stdout_text, "");
  EXPECT_FALSE(bad->success);
  // A program that cannot be found gives an error in place of a result, which sets it apart from
  // one that ran and failed.
  auto missing = run_command_with_timeout({.argv = {"no-such-program-velto"}}, 5000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "program not found: no-such-program-velto");
  // A huge output never stalls the child on a full pipe.
  auto big = run_command_with_timeout({.argv = {"sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' a; echo x >&2"}},
                                      20000);
  // The child writes far more than a pipe holds, so its output has to be read while it runs;
  // waiting for it to exit first would last until the time limit.
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->stdout_text.size(), 3000000u);
}

}  // namespace
}  // namespace velto
