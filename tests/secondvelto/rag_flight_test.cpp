// Retrieval pre-flight and post-flight through the dispatcher.
#include "secondvelto/rag_flight.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app_state.hpp"
#include "support/event_recorder.hpp"
#include "support/knowledge_fixture.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using fakes::FakeEmbeddingRuntime;
using testing::call;
using testing::EventRecorder;
using testing::read_text;
using testing::ScopedEnv;

// The first keyword found wins. "pear" has length 5, so its cosine with "apple" is 3/5 = 0.6, and
// a text with neither word lies at right angles to both and scores 0.
std::vector<float> keyword_vector(const std::string& text) {
  if (text.find("apple") != std::string::npos) return {1, 0, 0};
  if (text.find("pear") != std::string::npos) return {3, 4, 0};
  return {0, 0, 1};
}

// Member order matters: the folders must exist before `notes_root` puts one in the environment,
// the variable must be set before `app` is built, and `events` needs `app` to listen to.
// Destruction runs the other way round.
class RagFlight : public testing::KnowledgeTest {
 protected:
  fs::path notes = folder("notes");
  fs::path workspace = folder("ws");
  ScopedEnv notes_root{"HOLMVANE_SECONDVELTO_ROOT", notes.string()};
  App app;
  EventRecorder events{app};

  void SetUp() override {
    // The vectors have to be in place before any command embeds, since index and prompt scores are
    // only comparable when both come from this function.
    runtime.set_vectors(keyword_vector);
    register_managed_states(app);
  }
};

TEST_F(RagFlight, PreflightPutsTheCodeBlockThenTheNoteBlockBeforeTheTask) {
  put(notes / "fruit.md", "apple pie recipe");
  put(workspace / "src" / "apple.rs", "fn apple() {}");
  ASSERT_TRUE(call(app, "index_workspace", {{"path", workspace.string()}}).ok);
  // The workspace was indexed by hand above, but the notes were not. With `topK` 1 each corpus
  // contributes its single matching file.
  auto reply = call(app, "rag_preflight", {{"prompt", "apple please"}, {"workspace", workspace.string()}, {"topK", 1}});
  ASSERT_TRUE(reply.ok) << reply.error();
  const auto& result = reply.value;
  // Keys are gathered in iteration order, so this checks the order of the reply's fields as well
  // as their names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"antigravityNotes", "claudeNotes", "codeNotes", "nodeMemoryNotes", "prompt",
                                            "ragNodeId", "ragPolicy", "scoutNotes", "secondveltoNotes", "warnings"}));
  // Code comes before notes. Each recalled item ends in a blank line, and one more newline
  // separates its block from the next heading, which gives the runs of three newlines.
  EXPECT_EQ(result["prompt"],
            "# Relevant Workspace Code\n[WorkspaceCode: src/apple.rs]  (relevance 1.00)\nfn apple() {}\n\n\n"
            "# Relevant SecondVelto Knowledge\n[SecondVelto: fruit.md]  (relevance 1.00)\napple pie recipe\n\n"
            "\n# Task\napple please");
  // The structured notes keep the full path, while the prompt text above shows it relative to the
  // root.
  EXPECT_EQ(result["secondveltoNotes"].dump(),
            R"([{"path":")" + (notes / "fruit.md").string() + R"(","score":1.0,"text":"apple pie recipe"}])");
  EXPECT_EQ(result["warnings"].dump(), "[]");
  // The call passed neither a node id nor a policy, and both come back as null rather than being
  // left out.
  EXPECT_TRUE(result["ragNodeId"].is_null());
  EXPECT_TRUE(result["ragPolicy"].is_null());
  // The note index was built on demand, with its progress events; the prompt was embedded once.
  EXPECT_FALSE(events.named("index-progress").empty());
}

TEST_F(RagFlight, PreflightScoresAreWidenedTo64Bits) {
  put(notes / "p.md", "pear jam");
  auto reply = call(app, "rag_preflight", {{"prompt", "apple"}, {"includeCode", false}});
  ASSERT_TRUE(reply.ok) << reply.error();
  // 0.6 held as a 32-bit float and then widened to a double prints with these extra digits.
  // Rounding it or computing it in doubles would change the text clients receive.
  EXPECT_EQ(reply.value["secondveltoNotes"][0]["score"].dump(), "0.6000000238418579");
}

TEST_F(RagFlight, PreflightWarnsInsteadOfFailingExceptForThePromptEmbedding) {
  // `embeds` counts requests to the runtime. A denied read embeds nothing. "Off" is not the word
  // "off", so reading is allowed, but with notes excluded and a blank workspace there is nothing
  // to search. A named workspace costs one embedding before its index is found missing, and the
  // warning shows the trimmed path. A null `includeSecondVelto` counts as true, and a failed note
  // index stops before the prompt is embedded.
  struct Case {
    nlohmann::json args;
    std::vector<std::string> warnings;
    size_t embeds;
  } cases[] = {
      {{{"prompt", "apple"}, {"ragPolicy", {{"readPolicy", "off"}}}}, {"RAG read policy denied contextual retrieval."}, 0},
      {{{"prompt", "apple"}, {"ragPolicy", {{"readPolicy", "Off"}}}, {"includeSecondVelto", false}, {"workspace", "  "}}, {}, 0},
      {{{"prompt", "apple"}, {"includeSecondVelto", false}, {"workspace", " /nowhere "}},
       {"Workspace code corpus is not indexed yet: /nowhere"}, 1},
      {{{"prompt", "apple"}, {"includeSecondVelto", nullptr}, {"includeCode", false}},
       {"SecondVelto index unavailable: corpus root not found: " + notes.string() + "-gone"}, 0},
  };
  // Nothing creates the "-gone" folder, so building the note index for `fresh`, which starts with
  // none loaded, has to fail.
  ScopedEnv gone("HOLMVANE_SECONDVELTO_ROOT", notes.string() + "-gone");
  App fresh;
  register_managed_states(fresh);
  for (const auto& c : cases) {
    // The runtime is shared by the cases, so without the reset each count would include the
    // earlier ones.
    runtime.reset_counts();
    auto reply = call(fresh, "rag_preflight", c.args);
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value["warnings"].get<std::vector<std::string>>(), c.warnings) << c.args.dump();
    // When nothing was recalled the prompt is returned as it came, without even the "# Task"
    // heading.
    EXPECT_EQ(reply.value["prompt"], "apple");
    EXPECT_EQ(runtime.requests(), c.embeds) << c.args.dump();
  }
  // The prompt's own embedding failing fails the command.
  put(notes / "a.md", "apple");
  // Indexing must finish while the runtime still answers. That leaves the prompt's embedding as
  // the step that fails below.
  ASSERT_TRUE(call(app, "index_secondvelto").ok);
  runtime.set_mode(FakeEmbeddingRuntime::Mode::fail);
  auto failed = call(app, "rag_preflight", {{"prompt", "apple"}});
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.error(), R"(Quarnex embed failed (500 Internal Server Error): {"error":"model not loaded"})");
}

TEST_F(RagFlight, PreflightTopKIsClampedBetween1And20) {
  // 25 matching notes exceed the upper limit of 20, so the clamp, not the supply of notes, decides
  // the count.
  for (int i = 0; i < 25; ++i) put(notes / ("n" + std::to_string(i) + ".md"), "apple " + std::to_string(i));
  ASSERT_TRUE(call(app, "index_secondvelto").ok);
  struct Case {
    nlohmann::json top_k;
    // 0 is raised to 1, 50 is lowered to 20, 3 passes through, and an absent value means 5.
    size_t hits;
  } cases[] = {{0, 1}, {50, 20}, {nullptr, 5}, {3, 3}};
  for (const auto& c : cases) {
    nlohmann::json args = {{"prompt", "apple"}, {"includeCode", false}};
    // Null in the table stands for leaving the argument out, not for sending a JSON null.
    if (!c.top_k.is_null()) args["topK"] = c.top_k;
    auto reply = call(app, "rag_preflight", args);
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value["secondveltoNotes"].size(), c.hits) << c.top_k;
  }
}

TEST_F(RagFlight, PostflightRecordsOnlyWhatTheWritePolicyAllows) {
  auto journal = home.data_folder() / "rag_postflight_records.jsonl";
  // An envelope that sets only `readPolicy` does not grant writing: a missing write policy is a
  // refusal once an envelope is present. The refusal is a successful reply with a warning.
  auto denied = call(app, "rag_postflight",
                     {{"prompt", "p"}, {"response", "r"}, {"provider", "openai"}, {"ragPolicy", {{"readPolicy", "on"}}}});
  ASSERT_TRUE(denied.ok) << denied.error();
  EXPECT_EQ(denied.value.dump(),
            R"({"codeNotes":[],"nodeMemoryNotes":[],"recorded":false,"secondveltoNotes":[],)"
            R"("warnings":["RAG write policy denied postflight memory recording."]})");
  EXPECT_FALSE(fs::exists(journal));

  // With no envelope at all, recording is allowed.
  auto plain = call(app, "rag_postflight", {{"prompt", "p"}, {"response", "r"}, {"provider", "openai"}});
  ASSERT_TRUE(plain.ok) << plain.error();
  EXPECT_EQ(plain.value.dump(), R"({"codeNotes":[],"nodeMemoryNotes":[],"recorded":true,"secondveltoNotes":[],"warnings":[]})");
  auto allowed = call(app, "rag_postflight",
                      {{"prompt", "p2"},
                       {"response", "r2"},
                       {"provider", "groq"},
                       {"workspace", "/w"},
                       {"ragNodeId", "node-1"},
                       {"ragPolicy", {{"writePolicy", "human-approved"}, {"source", "ui"}}}});
  ASSERT_TRUE(allowed.ok);
  std::string lines = read_text(journal);
  // The journal holds one JSON object per line. The ordered parser keeps the keys as written, so
  // the comparison below also fixes their order on disk.
  auto first = nlohmann::ordered_json::parse(lines.substr(0, lines.find('\n')));
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"prompt", "provider", "ragNodeId", "ragPolicy", "recordedAt", "response",
                                            "schema", "workspace"}));
  // An absent node id or workspace is stored as an empty string, whereas an absent policy is
  // stored as null.
  EXPECT_EQ(first["ragNodeId"], "");
  EXPECT_EQ(first["workspace"], "");
  EXPECT_TRUE(first["ragPolicy"].is_null());
  EXPECT_EQ(first["schema"], "zadoruza.rag_postflight_record.v1");
  // Parsing everything after the first newline also proves there are exactly two records, because
  // a third would be trailing text that the parser rejects.
  auto second = nlohmann::json::parse(lines.substr(lines.find('\n') + 1));
  // A partial policy is stored with all five fields, the ones not given being empty.
  EXPECT_EQ(second["ragPolicy"].dump(),
            R"({"label":"","nodeId":"","readPolicy":"","source":"ui","writePolicy":"human-approved"})");
  EXPECT_EQ(second["ragNodeId"], "node-1");
  struct stat info {};
  ASSERT_EQ(::stat(journal.c_str(), &info), 0);
  // The mask drops the file type bits. 0600 lets only the owner read and write the recorded
  // prompts and responses.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A null policy word is a decoding error that fails the command. It is not treated as absent.
  auto bad = call(app, "rag_postflight", {{"prompt", "p"}, {"response", "r"}, {"provider", "x"}, {"ragPolicy", {{"writePolicy", nullptr}}}});
  EXPECT_FALSE(bad.ok);
}

}  // namespace
}  // namespace velto
