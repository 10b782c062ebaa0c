// The retrieval commands end to end through the dispatcher, against a fake local runtime
// and a fake remote bridge.
#include "secondvelto/retrieval_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app_state.hpp"
#include "secondvelto/index_cache.hpp"
#include "support/event_recorder.hpp"
#include "support/knowledge_fixture.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using fakes::FakeEmbeddingRuntime;
using fakes::FakeHttpServer;
using fakes::Script;
using testing::call;
using testing::EventRecorder;
using testing::ScopedEnv;

// Fixed directions, so scores are exact: "apple" 1, "pear" 0.6, anything else 0.
std::vector<float> keyword_vector(const std::string& text) {
  if (text.find("apple") != std::string::npos) return {1, 0, 0, 0};
  // The length is 5, so the cosine with "apple" is 3/5.
  if (text.find("pear") != std::string::npos) return {3, 4, 0, 0};
  return {0, 0, 1, 0};
}

// The folders come first, then the variable naming one of them, then the app, then the recorder
// attached to it. Moving `app` above `notes_root` would build it before the test's root is set.
class RetrievalCommands : public testing::KnowledgeTest {
 protected:
  fs::path notes = folder("notes");
  fs::path workspace = folder("ws");
  ScopedEnv notes_root{"HOLMVANE_SECONDVELTO_ROOT", notes.string()};
  App app;
  EventRecorder events{app};

  void SetUp() override {
    runtime.set_vectors(keyword_vector);
    register_managed_states(app);
  }
  // Returns the progress payloads as text in the order they arrived, so comparisons cover field
  // order too.
  std::vector<std::string> progress_messages() {
    std::vector<std::string> out;
    for (const auto& event : events.named("index-progress")) out.push_back(event.payload.dump());
    return out;
  }
};

TEST_F(RetrievalCommands, IndexSecondVeltoBuildsStoresAndReportsProgress) {
  auto note = put(notes / "fruit.md", "apple pie");
  auto reply = call(app, "index_secondvelto");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value.dump(), R"({"files":1,"chunks":1,"embedded":1,"reused":0,"root":")" + notes.string() + "\"}");
  // The first event names the file about to be handled with `done` still 0; the closing one has
  // `done` equal to `total` and the text "done".
  EXPECT_EQ(progress_messages(), (std::vector<std::string>{R"({"done":0,"total":1,"message":")" + note.string() + "\"}",
                                                           R"({"done":1,"total":1,"message":"done"})"}));
  EXPECT_EQ(call(app, "secondvelto_status").value.dump(),
            R"({"indexed":true,"chunks":1,"root":")" + notes.string() + "\"}");

  // With the folder removed, re-indexing fails, but it must not discard the index already in
  // memory.
  fs::remove_all(notes);
  auto missing = call(app, "index_secondvelto");
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.error(), "corpus root not found: " + notes.string());
  EXPECT_EQ(call(app, "secondvelto_status").value["chunks"], 1) << "the loaded index stays";
}

TEST_F(RetrievalCommands, IndexWorkspaceNeedsAFolderAndStoresUnderTheTrimmedText) {
  put(workspace / "main.rs", "fn main() { apple(); }");
  // The workspace index skips `node_modules`, so the file count below is 1 and not 2.
  put(workspace / "node_modules" / "dep.js", "pear");
  // Each pair is the path sent and the path shown in the error. Blank text trims to nothing, a
  // file is refused like a missing folder, and the message carries the trimmed form.
  for (const auto& [path, shown] : std::vector<std::pair<std::string, std::string>>{
           {"   ", ""}, {" " + (workspace / "main.rs").string(), (workspace / "main.rs").string()}, {"/no/such", "/no/such"}}) {
    auto refused = call(app, "index_workspace", {{"path", path}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error(), "Not a folder: " + shown);
  }
  // The spaces and the newline are trimmed before the path is used. The reply's root, the key in
  // `code_indexes` and the stored file all go by the trimmed text.
  auto reply = call(app, "index_workspace", {{"path", "  " + workspace.string() + "\n"}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["files"], 1);
  EXPECT_EQ(reply.value["root"], workspace.string());
  EXPECT_EQ(events.named("index-progress").back().payload["message"], "done");
  auto state = app.states().get<AppState>();
  EXPECT_EQ(state->code_indexes.count(workspace.string()), 1u);
  struct stat info {};
  // The file on disk holds workspace code, and its mode gives access to the owner alone.
  ASSERT_EQ(::stat(code_index_path(workspace.string()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RetrievalCommands, SearchSecondVeltoEmbedsFirstThenSearchesThenAppendsTheBridge) {
  // The runtime is down: its error comes first, even with nothing indexed.
  runtime.set_mode(FakeEmbeddingRuntime::Mode::fail);
  auto down = call(app, "search_secondvelto", {{"query", "apple"}, {"topK", 3}});
  ASSERT_FALSE(down.ok);
  EXPECT_EQ(down.error(), R"(Quarnex embed failed (500 Internal Server Error): {"error":"model not loaded"})");
  runtime.set_mode(FakeEmbeddingRuntime::Mode::answer);
  auto unindexed = call(app, "search_secondvelto", {{"query", "apple"}, {"topK", 3}});
  // The query was embedded successfully this time, so the missing index is now the error that
  // shows.
  EXPECT_EQ(unindexed.error(), "SecondVelto is not indexed yet.");

  put(notes / "a.md", "apple pie");
  put(notes / "b.md", "pear tart");
  put(notes / "c.md", "plain bread");
  ASSERT_TRUE(call(app, "index_secondvelto").ok);
  // The three notes score 1, 0.6 and 0, so a limit of 2 leaves out `c.md`.
  auto hits = call(app, "search_secondvelto", {{"query", "apple"}, {"topK", 2}});
  ASSERT_TRUE(hits.ok) << hits.error();
  // The score prints as the short 0.6 here, unlike the widened digits in the preflight reply.
  EXPECT_EQ(hits.value.dump(), R"([{"path":")" + (notes / "a.md").string() + R"(","score":1.0,"text":"apple pie"},)" +
                                   R"({"path":")" + (notes / "b.md").string() + R"(","score":0.6,"text":"pear tart"}])");

  FakeHttpServer bridge;
  bridge.on("POST", "/rag/query",
            Script::respond(200, R"({"hits":[{"id":"k1","snippet":"remote apple","score":0.25,"node":"n9"}],"shards_hit":1})"));
  // The off switch is cleared so that a value in the developer's own environment cannot disable
  // the bridge. Both overrides last to the end of the test.
  ScopedEnv on("TRELLOC_RAG_OFF", std::nullopt);
  ScopedEnv url("TRELLOC_RAG_URL", bridge.url());
  // Three local notes plus one bridge hit make four. The request for 20 reaches the bridge as 8,
  // its own upper limit.
  auto both = call(app, "search_secondvelto", {{"query", "apple"}, {"topK", 20}});
  ASSERT_TRUE(both.ok);
  ASSERT_EQ(both.value.size(), 4u);
  // A bridge hit comes after the local ones whatever its score: 0.25 follows the local 0 of
  // `c.md`. Its path is made from node and id, and its text is the id, a newline and the snippet.
  EXPECT_EQ(both.value[3].dump(), R"({"path":"trelloc://n9/k1","score":0.25,"text":"k1\nremote apple"})");
  EXPECT_EQ(bridge.requests().back().body, R"({"q":"apple","top_k":8})");
  // A `topK` of 0 yields no local hits, yet the bridge is still asked, with 0, and what it returns
  // is kept.
  auto bridge_only = call(app, "search_secondvelto", {{"query", "apple"}, {"topK", 0}});
  ASSERT_EQ(bridge_only.value.size(), 1u);
  EXPECT_EQ(bridge.requests().back().body, R"({"q":"apple","top_k":0})");

  // A bridge that fails never fails the search.
  bridge.on("POST", "/rag/query", Script::respond(503, "<html>down</html>"));
  // The one hit left is the local note allowed by `topK` 1.
  EXPECT_EQ(call(app, "search_secondvelto", {{"query", "apple"}, {"topK", 1}}).value.size(), 1u);
}

TEST_F(RetrievalCommands, RetrieveCodeSearchesTheTrimmedWorkspaceOnly) {
  put(workspace / "a.py", "def apple(): pass");
  put(workspace / "b.py", "def pear(): pass");
  // Code retrieval does not build a missing index on demand; it fails and tells the caller which
  // command to run.
  auto unindexed = call(app, "retrieve_code", {{"query", "apple"}, {"topK", 5}, {"workspace", workspace.string()}});
  EXPECT_EQ(unindexed.error(), "Workspace not indexed yet \u2014 run index_workspace first.");
  ASSERT_TRUE(call(app, "index_workspace", {{"path", workspace.string()}}).ok);
  // Spaces around the path are trimmed, so this finds the index stored above. With `topK` 1,
  // `a.py` (score 1) beats `b.py` (0.6).
  auto hits = call(app, "retrieve_code", {{"query", "apple"}, {"topK", 1}, {"workspace", " " + workspace.string() + " "}});
  ASSERT_TRUE(hits.ok) << hits.error();
  ASSERT_EQ(hits.value.size(), 1u);
  EXPECT_EQ(hits.value[0]["text"], "def apple(): pass");
  // Another spelling is another workspace.
  auto other = call(app, "retrieve_code", {{"query", "apple"}, {"topK", 1}, {"workspace", workspace.string() + "/"}});
  // A trailing slash is not normalised away, so this text matches no stored index.
  EXPECT_FALSE(other.ok);
}

}  // namespace
}  // namespace velto
