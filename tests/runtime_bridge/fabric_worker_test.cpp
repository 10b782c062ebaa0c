/*
 * Runs single passes of the fabric worker against the fake daemon. A pass claims a task from
 * /claim, works it locally, appends a line to the journal when the write policy allows, and posts
 * the result to /complete. The tests separate two kinds of failure: one in the task's own work is
 * reported to the daemon as a failed completion while the command succeeds, and one in claiming,
 * journaling or completing fails the command itself. The files, settings and default /complete
 * reply come from SetUp, and each task must be scripted before work() is called.
 */
#include "runtime_bridge/fabric_worker.hpp"

#include <sys/stat.h>

#include <future>
#include <sstream>

#include "app/dispatcher.hpp"
#include "runtime_bridge/fabric_fixture.hpp"
#include "runtime_bridge/path_search.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

// A workspace set as the settings' default, and a daemon that hands out one task.
class WorkerTest : public FabricTest {
 protected:
  fs::path workspace = home.root() / "ws";
  // Passes append to this file, so a test running several must compare line counts, not expect a
  // single line.
  fs::path journal = home.data_folder() / "fabric_worker_postflight.jsonl";

  // The settings must exist before the first command, because they make the workspace the only
  // allowed root. The two files are chosen to match the word "needle" in different ways: notes.txt
  // by its content and needle.cpp by its path.
  void SetUp() override {
    testing::write_text(workspace / "notes.txt", "first line\n  the needle is here  \n");
    testing::write_text(workspace / "src" / "needle.cpp", "int main() {}\n");
    testing::write_text(home.data_folder() / "settings.json",
                        json{{"defaultWorkspace", workspace.string()}}.dump());
    answer("POST", "/complete", R"({"completed":true})");
  }
  // Replaces the previous claim reply, so a test can work one task after another by calling this
  // before each pass.
  void hand_out(const json& task) { answer("POST", "/claim", json{{"task", task}}.dump()); }
  // For tests that complete exactly one task. If nothing was sent it returns a null value, so the
  // caller's checks fail normally instead of calling back() on an empty vector.
  json completion() const {
    auto sent = bodies("/complete");
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? json() : json::parse(sent.back());
  }
  // A missing file counts as no lines, since a pass that may not write creates none. A line that
  // is not a complete JSON document throws and fails the test.
  std::vector<json> journal_lines() const {
    std::vector<json> lines;
    if (!fs::exists(journal)) return lines;
    std::istringstream in(testing::read_text(journal));
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
  testing::Reply work(const json& args = json::object()) { return call("go_fabric_work_once", {{"args", args}}); }
};

// Single filters become one-element lists in the claim: nodeId "n" is sent as nodeIds ["n"], and
// an absent filter as an empty list. A workerId of only white space is replaced by the default
// name, while " w " keeps its spaces. The poolId is accepted but is not part of the claim.
TEST_F(WorkerTest, ClaimsWithTheWorkersFiltersAndReportsWhenNothingIsQueued) {
  struct Case {
    json args;
    const char* claim;
  } cases[] = {
      {json::object(), R"({"maxRank":null,"nodeIds":[],"squads":[],"teams":[],"workerId":"zadoruza-worker"})"},
      {{{"workerId", " \t "}, {"maxRank", nullptr}},
       R"({"maxRank":null,"nodeIds":[],"squads":[],"teams":[],"workerId":"zadoruza-worker"})"},
      {{{"workerId", " w "}, {"nodeId", "n"}, {"team", "t"}, {"squad", "s"}, {"maxRank", -2}, {"poolId", "p"}},
       R"({"maxRank":-2,"nodeIds":["n"],"squads":["s"],"teams":["t"],"workerId":" w "})"},
  };
  // The array holds a task, but not as a member of a top-level object, so it counts as no task
  // just like null or an empty object.
  const char* no_task_replies[] = {R"({"task":null})", R"({})", R"([{"task":{"id":"x"}}])"};
  int round = 0;
  for (const auto& c : cases) {
    // There are as many replies as cases, so each case meets a different one, and round goes on
    // from 0 to 2.
    answer("POST", "/claim", no_task_replies[round++ % 3]);
    auto reply = work(c.args);
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(bodies("/claim").back(), c.claim);
    EXPECT_EQ(reply.value["task"], nullptr);
    EXPECT_EQ(reply.value["completed"], nullptr);
    EXPECT_EQ(reply.value["response"], "");
    EXPECT_EQ(reply.value["error"], nullptr);
    EXPECT_EQ(reply.value["warnings"], ordered_json::array({"No matching queued task was claimable."}));
  }
  // The last reply scripted in the loop still stands, so this pass finds no task either. Comparing
  // the whole dump fixes the member order and shows that the provider, account, model, ragNodeId
  // and pollMs arguments are echoed back.
  auto full = work({{"workerId", "me"}, {"provider", "p"}, {"account", "a"}, {"model", "m"}, {"ragNodeId", "r"},
                    {"pollMs", 250}});
  EXPECT_EQ(full.value.dump(),
            R"({"account":"a","completed":null,"error":null,"model":"m","pollMs":250,"provider":"p","ragNodeId":"r",)"
            R"("response":"","schema":"zadoruza.go_fabric_worker_once.v1","task":null,)"
            R"("warnings":["No matching queued task was claimable."],"workerId":"me"})");
  // Without a task there is nothing to complete or to journal, over all four passes.
  EXPECT_TRUE(bodies("/complete").empty());
  EXPECT_FALSE(fs::exists(journal));
}

TEST_F(WorkerTest, SearchTaskRunsCompletesAndJournals) {
  // The upper-case prompt must find the lower-case word in both files, so the search ignores case.
  // The member "extra" checks that the claimed task is returned whole, with members the worker
  // does not use.
  json task = {{"id", "t1"},
               {"kind", "local-search-scout"},
               {"payload", {{"root", workspace.string()}, {"prompt", "NEEDLE"}}},
               {"extra", 1}};
  hand_out(task);
  auto reply = work({{"workerId", "w1"}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["error"], nullptr);
  EXPECT_EQ(reply.value["warnings"], ordered_json::array());
  EXPECT_EQ(json(reply.value["task"]), task);
  EXPECT_EQ(reply.value["completed"], (ordered_json{{"completed", true}}));

  // The response is a string holding a JSON document, so it has to be parsed once more.
  json searched = json::parse(reply.value["response"].get<std::string>());
  ASSERT_EQ(searched["results"].size(), 2u);
  EXPECT_EQ(searched["results"][0]["relative"], "src/needle.cpp");  // a path match outranks a content match
  // The line in notes.txt is indented and has trailing spaces, so the snippet is trimmed. Line
  // numbers count from 1.
  EXPECT_EQ(searched["results"][1]["snippet"], "the needle is here");
  EXPECT_EQ(searched["results"][1]["line"], 2);

  json done = completion();
  EXPECT_EQ(done["taskId"], "t1");
  EXPECT_EQ(done["workerId"], "w1");
  EXPECT_EQ(done["success"], true);
  EXPECT_EQ(done["error"], "");
  json result = done["result"];
  // The completion carries the search report itself, extended with a preflight and a postflight
  // member. With no policy in the payload, both reading and writing are allowed and the policy is
  // recorded as null.
  EXPECT_EQ(result["results"], searched["results"]);
  EXPECT_EQ(result["ragPreflight"]["readAllowed"], true);
  EXPECT_EQ(result["ragPreflight"]["ragPolicy"], nullptr);
  EXPECT_EQ(result["ragPreflight"]["taskId"], "t1");
  EXPECT_EQ(result["ragPreflight"]["kind"], "local-search-scout");
  EXPECT_EQ(result["ragPreflight"]["schema"], "zadoruza.fabric_worker_rag_preflight.v1");
  EXPECT_EQ(result["ragPostflight"], (json{{"label", "Fabric worker postflight"},
                                           {"ragPolicy", nullptr},
                                           {"recorded", true},
                                           {"schema", "zadoruza.fabric_worker_postflight_summary.v1"},
                                           {"writeAllowed", true}}));

  auto lines = journal_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["schema"], "zadoruza.fabric_worker_postflight.v1");
  EXPECT_EQ(lines[0]["label"], "Fabric worker postflight");
  EXPECT_EQ(lines[0]["taskId"], "t1");
  EXPECT_EQ(lines[0]["result"], searched);  // before the two policy members were added
  struct stat info {};
  ASSERT_EQ(::stat(journal.c_str(), &info), 0);
  // The mask drops the file type bits. Only the owner may read or write the journal, which can
  // hold excerpts from workspace files.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(WorkerTest, QueryWinsOverPromptAndSkillDetectionRunsOnTheRoot) {
  // The query is chosen because it is present, even though 5 is not text. Falling back to the
  // prompt would have found "needle" and hidden the difference.
  hand_out({{"id", "q"}, {"kind", "local-search-scout"},
            {"payload", {{"root", workspace.string()}, {"query", 5}, {"prompt", "needle"}}}});
  auto nothing = work();
  ASSERT_TRUE(nothing.ok) << nothing.error();
  // A query that is not text searches for nothing, which every file matches by path.
  EXPECT_EQ(json::parse(nothing.value["response"].get<std::string>())["results"].size(), 2u);
  EXPECT_EQ(json::parse(nothing.value["response"].get<std::string>())["results"][0]["score"], 100);

  // Added only after the search, which expects two files. The file is empty, so its name alone
  // must raise the governance signal.
  testing::write_text(workspace / "AGENTS.md", "");
  // The policy is accepted under the name rag_policy as well as ragPolicy. It gives a single
  // member, and the journal writes it back with the four others as empty strings.
  hand_out({{"id", "s"},
            {"kind", "workspace-skill-detect"},
            {"payload", {{"root", workspace.string()}, {"rag_policy", {{"writePolicy", "rag-postflight"}}}}}});
  auto detected = work();
  ASSERT_TRUE(detected.ok) << detected.error();
  json report = json::parse(detected.value["response"].get<std::string>());
  EXPECT_EQ(report["schema"], "zadoruza.workspace_skill_detect.v1");
  EXPECT_EQ(report["signals"][0]["id"], "multi-agent-governance");
  // The search pass above was journaled too, so this task's record is the second line.
  auto lines = journal_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["ragPolicy"], (json{{"label", ""}, {"nodeId", ""}, {"readPolicy", ""}, {"source", ""},
                                         {"writePolicy", "rag-postflight"}}));
}

TEST_F(WorkerTest, OutcomeErrorsAreCompletedAsFailures) {
  // This folder lies under the home folder but beside the workspace. Once a default workspace is
  // configured, being inside the home folder is not enough.
  fs::path outside = home.root() / "outside";
  testing::write_text(outside / "secret.txt", "needle\n");
  // The link's own path is inside the workspace but its target is not, so the root has to be
  // resolved before it is compared.
  fs::create_directory_symlink(outside, workspace / "link");
  fs::path file = workspace / "notes.txt";
  // Neither value permits anything: "off" denies reading and "no" is not a write policy that
  // allows a journal line.
  json off = {{"readPolicy", "off"}, {"writePolicy", "no"}};
  struct Case {
    json task;
    std::string error;
    // Whether a line is written depends on the write policy and not on the outcome. Case a fails
    // but has no policy, so it is journaled. Case d has a policy without a writePolicy, so it is
    // not.
    bool journaled;
    json extra = json::object();  // members the result holds besides "error" and the policy members
  } cases[] = {
      {{{"id", "a"}, {"kind", "summarize"}, {"payload", {{"root", workspace.string()}}}},
       "no deterministic ZadorUZA worker adapter exists for fabric task kind 'summarize'", true,
       {{"unsupportedKind", "summarize"}}},
      {{{"id", "b"}, {"kind", 3}},
       "no deterministic ZadorUZA worker adapter exists for fabric task kind ''", true, {{"unsupportedKind", ""}}},
      {{{"id", "c"}, {"kind", "local-search-scout"}, {"payload", {{"root", workspace.string()}, {"ragPolicy", off}}}},
       "RAG read policy denied fabric worker context retrieval.", false},
      {{{"id", "d"}, {"kind", "local-search-scout"},
        {"payload", {{"root", workspace.string()}, {"rag_policy", {{"readPolicy", "disabled"}}}}}},
       "RAG read policy denied fabric worker context retrieval.", false},
      {{{"id", "e"}, {"kind", "local-search-scout"}, {"payload", {{"root", outside.string()}, {"query", "needle"}}}},
       "fabric task root is outside the allowed workspaces: " + outside.string(), true},
      {{{"id", "f"}, {"kind", "workspace-skill-detect"}, {"payload", {{"root", (workspace / "link").string()}}}},
       "fabric task root is outside the allowed workspaces: " + (workspace / "link").string(), true},
      {{{"id", "g"}, {"kind", "local-search-scout"},
        {"payload", {{"root", (workspace / ".." / "outside").string()}, {"query", "x"}}}},
       "fabric task root is outside the allowed workspaces: " + (workspace / ".." / "outside").string(), true},
      {{{"id", "h"}, {"kind", "local-search-scout"}, {"payload", {{"root", "ws"}}}},
       "fabric task root is outside the allowed workspaces: ws", true},
      {{{"id", "i"}, {"kind", "local-search-scout"}, {"payload", {{"query", "x"}}}},
       "fabric task root is outside the allowed workspaces: ", true},
      {{{"id", "j"}, {"kind", "local-search-scout"}, {"payload", {{"root", file.string()}, {"query", "x"}}}},
       "search root is not a directory: " + file.string(), true},
      {{{"id", "k"}, {"kind", "workspace-skill-detect"}, {"payload", {{"root", (workspace / "missing").string()}}}},
       "workspace root is not a directory: " + (workspace / "missing").string(), true},
  };
  size_t journaled = 0;
  for (const auto& c : cases) {
    // This has to come before the local variable below that is also named reply, which hides the
    // fixture's reply() function for the rest of the loop body.
    daemon.on("POST", "/complete", reply(200, R"({"failed":true})"));
    hand_out(c.task);
    size_t before = bodies("/complete").size();
    auto reply = work();
    // The command succeeds although the task failed. The failure shows in the error, the warnings
    // and the response, and in success being false in the completion.
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value["error"], c.error);
    EXPECT_EQ(reply.value["warnings"], ordered_json::array({c.error}));
    EXPECT_EQ(reply.value["response"], c.error);
    EXPECT_EQ(reply.value["completed"], (ordered_json{{"failed", true}}));
    auto sent = bodies("/complete");
    ASSERT_EQ(sent.size(), before + 1) << c.error;
    json done = json::parse(sent.back());
    EXPECT_EQ(done["success"], false);
    EXPECT_EQ(done["error"], c.error);
    EXPECT_EQ(done["taskId"], c.task["id"]);
    json result = done["result"];
    EXPECT_EQ(result["ragPostflight"]["recorded"], c.journaled);
    // The policy members are removed so that the rest of the result can be compared as a whole,
    // which also catches any unexpected member.
    result.erase("ragPreflight");
    result.erase("ragPostflight");
    json expected = c.extra;
    expected["error"] = c.error;
    EXPECT_EQ(result, expected);
    if (c.journaled) ++journaled;
    // The running count checks both directions: a journaled case adds exactly one line and the
    // others add none.
    EXPECT_EQ(journal_lines().size(), journaled);
  }
}

// A policy that is not an object, or whose readPolicy is not text, is dropped whole and then
// restricts nothing. One that can be read follows different defaults: reading is allowed unless a
// denying word matches by exact case, so "Off" still permits it, while writing needs an allowing
// word, so an empty writePolicy forbids it.
TEST_F(WorkerTest, PoliciesThatDoNotReadAsEnvelopesCountAsAbsent) {
  struct Case {
    json policy;
    bool read;
    bool write;
    json written;  // the policy as the records write it back
  } cases[] = {
      {"off", true, true, nullptr},
      {{{"readPolicy", 0}}, true, true, nullptr},
      {{{"readPolicy", nullptr}}, true, true, nullptr},
      {json::array({"off"}), true, true, nullptr},
      {{{"readPolicy", "Off"}}, true, false,
       {{"label", ""}, {"nodeId", ""}, {"readPolicy", "Off"}, {"source", ""}, {"writePolicy", ""}}},
      {{{"readPolicy", "none"}, {"writePolicy", "human-approved"}, {"nodeId", "n"}, {"other", 1}}, false, true,
       {{"label", ""}, {"nodeId", "n"}, {"readPolicy", "none"}, {"source", ""}, {"writePolicy", "human-approved"}}},
  };
  for (const auto& c : cases) {
    // The second policy would deny reading. Reads still succeed in the cases where ragPolicy is
    // malformed, so ragPolicy takes precedence by being present, and rag_policy is not used as a
    // fallback.
    hand_out({{"id", "p"}, {"kind", "workspace-skill-detect"},
              {"payload", {{"root", workspace.string()}, {"ragPolicy", c.policy}, {"rag_policy", {{"readPolicy", "off"}}}}}});
    size_t lines_before = journal_lines().size();
    auto reply = work();
    ASSERT_TRUE(reply.ok) << reply.error();
    json done = json::parse(bodies("/complete").back());
    EXPECT_EQ(done["success"], c.read) << c.policy;
    EXPECT_EQ(done["result"]["ragPreflight"]["readAllowed"], c.read);
    EXPECT_EQ(done["result"]["ragPreflight"]["ragPolicy"], c.written);
    EXPECT_EQ(done["result"]["ragPostflight"]["writeAllowed"], c.write);
    EXPECT_EQ(done["result"]["ragPostflight"]["ragPolicy"], c.written);
    EXPECT_EQ(journal_lines().size(), lines_before + (c.write ? 1 : 0));
  }
}

TEST_F(WorkerTest, PassFailuresFailTheCommand) {
  // A task without a text id is worked and journaled, but cannot be completed.
  for (json id : {json(42), json(nullptr)}) {
    json task = {{"kind", "workspace-skill-detect"}, {"payload", {{"root", workspace.string()}}}};
    // The null value stands for a task with no id member at all, while 42 is an id that is not
    // text. Both end in the same error.
    if (!id.is_null()) task["id"] = id;
    hand_out(task);
    size_t lines_before = journal_lines().size();
    auto reply = work();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), "claimed task has no id");
    // The new line shows the order of a pass: the journal is written before the id is needed for
    // completion, so a failed completion can leave a journal line behind.
    EXPECT_EQ(journal_lines().size(), lines_before + 1);
  }
  EXPECT_TRUE(bodies("/complete").empty());

  answer("POST", "/claim", "busy", 503);
  EXPECT_EQ(work().error(), daemon.url("/claim") + " returned 503 Service Unavailable: busy");

  // The unsupported kind is only a failed outcome and would not fail the command. The 410 from
  // /complete does.
  hand_out({{"id", "z"}, {"kind", "nope"}});
  answer("POST", "/complete", "gone", 410);
  EXPECT_EQ(work().error(), daemon.url("/complete") + " returned 410 Gone: gone");

  // A journal that cannot be written fails the pass before anything is completed.
  size_t completions = bodies("/complete").size();
  // A folder in the journal's place makes opening it for writing fail whatever the user's
  // permissions. The file exists at this point because the passes above wrote to it.
  fs::remove(journal);
  fs::create_directory(journal);
  hand_out({{"id", "y"}, {"kind", "nope"}});
  auto unjournaled = work();
  EXPECT_FALSE(unjournaled.ok);
  EXPECT_FALSE(unjournaled.error().empty());
  EXPECT_EQ(bodies("/complete").size(), completions);
}

TEST_F(WorkerTest, WithoutConfiguredWorkspacesTheHomeFolderIsTheLimit) {
  // SetUp wrote these settings. Without them the limit becomes the test's home folder, which
  // contains the workspace, so the same root is still accepted.
  fs::remove(home.data_folder() / "settings.json");
  hand_out({{"id", "h"}, {"kind", "workspace-skill-detect"}, {"payload", {{"root", workspace.string()}}}});
  auto inside = work();
  ASSERT_TRUE(inside.ok);
  EXPECT_EQ(inside.value["error"], nullptr);
  // An absolute folder outside the temporary home. The refusal is a task outcome, so the command
  // itself still succeeds.
  hand_out({{"id", "u"}, {"kind", "workspace-skill-detect"}, {"payload", {{"root", "/usr"}}}});
  auto outside = work();
  ASSERT_TRUE(outside.ok);
  EXPECT_EQ(outside.value["error"], "fabric task root is outside the allowed workspaces: /usr");
}

// The argument object is decoded by type without conversion. A null workerId is refused, although
// a null maxRank is accepted in the claim test above, so null stands for absent only where the
// member is optional.
TEST_F(WorkerTest, ArgumentsAreDecodedStrictly) {
  struct Case {
    json args;
    std::string reason;
  } cases[] = {
      {"w", "invalid type: string \"w\", expected struct FabricWorkerArgs"},
      {nullptr, "invalid type: null, expected struct FabricWorkerArgs"},
      {{{"workerId", nullptr}}, "invalid type: null, expected a string"},
      {{{"maxRank", "1"}}, "invalid type: string \"1\", expected i64"},
      {{{"pollMs", 1.5}}, "invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : cases) {
    auto reply = call("go_fabric_work_once", {{"args", c.args}});
    EXPECT_EQ(reply.error(), "invalid args `args` for command `go_fabric_work_once`: " + c.reason);
  }
  // Leaving out args is reported as a missing key, unlike the explicit null above, which is an
  // invalid type.
  EXPECT_EQ(call("go_fabric_work_once").error(),
            "invalid args `args` for command `go_fabric_work_once`: command go_fabric_work_once missing required key args");

  // A member named twice in the call's text is refused; an unknown one may repeat.
  auto with_repeats = [&](std::vector<DuplicateMember> repeated) {
    // A parsed json object cannot hold the same key twice, so the invocation is built by hand with
    // the repeats listed beside the payload. Waiting on the future lets dispatch answer from
    // another thread, and keeps the promise captured by reference alive until resolve has stored
    // its value.
    std::promise<testing::Reply> answered;
    Invocation invocation;
    invocation.command = "go_fabric_work_once";
    invocation.payload = json{{"args", {{"workerId", "b"}}}};
    invocation.repeated = std::move(repeated);
    invocation.resolve = [&](bool ok, const ordered_json& value) { answered.set_value({ok, value}); };
    dispatch(app, std::move(invocation));
    return answered.get_future().get();
  };
  // The first part of a repeat is the path to the enclosing object and the second is the member's
  // name, so this is a second workerId inside args.
  EXPECT_EQ(with_repeats({{{"args"}, "workerId"}}).error(),
            "invalid args `args` for command `go_fabric_work_once`: duplicate field `workerId`");
  answer("POST", "/claim", R"({"task":null})");
  // Here "note" repeats inside args and "args" itself repeats at the top level. Neither is
  // refused.
  EXPECT_TRUE(with_repeats({{{"args"}, "note"}, {{}, "args"}}).ok);
  // A single claim over the whole test means that the refused calls never reached the daemon.
  EXPECT_EQ(bodies("/claim").size(), 1u);
}

}  // namespace
}  // namespace velto
