// The retrieval step of a run: chat mode through "run_agent" with a fake provider, agent
// mode through the function the agent-mode path calls.
#include "agent/run_retrieval.hpp"

#include <gtest/gtest.h>

#include <thread>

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
using testing::RecordedEvent;
using testing::ScopedEnv;
using namespace std::chrono_literals;

// Stands in for an embedding model with directions that are easy to check. Two apple texts score
// 1.00 against each other, and apple against an unrelated text scores 0.00. Pear has length 5, so
// its cosine with apple is 3/5, or 0.6. Apple is looked for first, so a text with both words
// counts as apple.
std::vector<float> keyword_vector(const std::string& text) {
  if (text.find("apple") != std::string::npos) return {1, 0, 0};
  if (text.find("pear") != std::string::npos) return {3, 4, 0};
  return {0, 0, 1};
}

// A whole answer in one string: a single delta with the escaped text, then the end marker.
std::string sse_answer(const std::string& text) {
  return "data: {\"choices\":[{\"delta\":{\"content\":" + nlohmann::json(text).dump() + "}}]}\n\ndata: [DONE]\n\n";
}

// Prompts are compared as whole strings, so this must match the heading above the note excerpts to
// the last line break.
constexpr const char* kNoteIntro =
    "# Relevant SecondVelto Knowledge\nThe following excerpts come from the user's personal knowledge base. Use them "
    "when relevant and cite the source path in your answer.\n\n";
// The heading for agent mode; it differs from the one for notes, so a comparison also shows which
// kind of index was searched.
constexpr const char* kCodeIntro =
    "# Relevant code from this workspace (auto-retrieved by the code engine)\nUse it to match existing patterns and "
    "APIs; cite the source path you rely on.\n\n";

// Puts a provider and a bridge, both fake, next to the embedding runtime of the base fixture. The
// servers are declared before the variables that need their addresses, and the recorder after the
// application it listens to.
class RunRetrieval : public testing::KnowledgeTest {
 protected:
  fs::path notes = folder("notes");
  fs::path workspace = folder("ws");
  FakeHttpServer provider;
  FakeHttpServer bridge;
  ScopedEnv provider_url{"ZADORUZA_LMSTUDIO_URL", provider.url("/v1/chat/completions")};
  ScopedEnv notes_root{"HOLMVANE_SECONDVELTO_ROOT", notes.string()};
  App app;
  EventRecorder events{app};

  void SetUp() override {
    runtime.set_vectors(keyword_vector);
    register_managed_states(app);
    provider.on("POST", "/v1/chat/completions", Script::stream_head().send(sse_answer("fine")));
  }

  // Sets the bridge's answer but doesn't turn the bridge on: a test also clears TRELLOC_RAG_OFF
  // and points TRELLOC_RAG_URL at this server.
  void bridge_on(const std::string& reply) {
    bridge.on("POST", "/rag/query", Script::respond(200, reply));
  }

  // Turns note retrieval on by default; a key in extra replaces the value given here.
  static nlohmann::json run_args(const std::string& id, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json value = {{"id", id},         {"name", "Helper"},       {"model", "m"},   {"systemPrompt", "sys"},
                            {"prompt", "apple?"}, {"provider", "lmstudio"}, {"runId", "r-" + id}, {"useSecondVelto", true}};
    value.update(extra);
    return value;
  }

  // The user's prompt is the last message of the latest request. Its content is a plain string
  // because these runs send no images.
  std::string sent_prompt() {
    auto body = nlohmann::json::parse(provider.requests().back().body);
    return body["messages"].back()["content"].get<std::string>();
  }

  // Joins status and detail as "status/detail" for one run, so a single comparison checks the
  // texts, their number and their order.
  std::vector<std::string> statuses(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& event : events.named("agent-status")) {
      if (event.payload["id"] == id) out.push_back(event.payload["status"].get<std::string>() + "/" + event.payload["detail"].get<std::string>());
    }
    return out;
  }

  // Builds the typed record directly, because the agent-mode tests call the retrieval function and
  // not the command.
  RunAgentArgs agent_args(const std::string& workspace_text, const std::string& prompt = "apple?") {
    RunAgentArgs args;
    args.id = "ag";
    args.prompt = prompt;
    args.workspace = workspace_text;
    args.agent_mode = true;
    return args;
  }
};

TEST_F(RunRetrieval, ChatModeAnnouncesNoteHitsAndPutsTheBridgeBlockFirst) {
  put(notes / "a.md", "apple pie");
  put(notes / "b.md", "plain bread");
  ASSERT_TRUE(call(app, "index_secondvelto").ok);
  bridge_on(R"({"hits":[{"title":"Remote","snippet":"apple cider","score":0.5,"node":"n2"}]})");
  ScopedEnv on("TRELLOC_RAG_OFF", std::nullopt);
  ScopedEnv url("TRELLOC_RAG_URL", bridge.url());

  // With topK 1 the search keeps a.md and leaves out b.md.
  auto reply = call(app, "run_agent", {{"args", run_args("c1", {{"topK", 1}})}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(statuses("c1"), (std::vector<std::string>{"retrieving/Searching SecondVelto\u2026", "streaming/Running m\u2026"}));
  auto context = events.named("agent-context");
  ASSERT_EQ(context.size(), 1u);
  // The event lists the notes with their full paths and leaves out the bridge's hit, while the
  // prompt below names the note relative to its root.
  EXPECT_EQ(context[0].payload.dump(),
            R"({"id":"c1","notes":[{"path":")" + (notes / "a.md").string() + R"(","score":1.0,"text":"apple pie"}]})");
  EXPECT_EQ(sent_prompt(), std::string("# Aldermoot Trelloc RAG (:8091)\n") +
                               "[SecondVelto: trelloc://n2/Remote]  (relevance 0.50)\nRemote\napple cider\n\n" + "\n\n" +
                               kNoteIntro + "[SecondVelto: a.md]  (relevance 1.00)\napple pie\n\n" + "\n# Task\napple?");
  // The bridge is asked for 4 hits even though the run's topK is 1.
  EXPECT_EQ(bridge.requests().back().body, R"({"q":"apple?","top_k":4})");
}

// The index exists, so the failure hits the embedding of the prompt. That ends the run with an
// error reply: no done event, no further status and no request to the provider.
TEST_F(RunRetrieval, ChatModeEmbeddingFailureEndsTheRunWithoutDone) {
  put(notes / "a.md", "apple pie");
  ASSERT_TRUE(call(app, "index_secondvelto").ok);
  runtime.set_mode(FakeEmbeddingRuntime::Mode::fail);
  auto reply = call(app, "run_agent", {{"args", run_args("c2")}});
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), R"(Quarnex embed failed (500 Internal Server Error): {"error":"model not loaded"})");
  EXPECT_EQ(statuses("c2"), (std::vector<std::string>{"retrieving/Searching SecondVelto\u2026"}));
  EXPECT_TRUE(events.named("agent-done").empty());
  EXPECT_TRUE(provider.requests().empty());
}

TEST_F(RunRetrieval, ACancelDuringRetrievalEndsTheRunAsAborted) {
  put(notes / "a.md", "apple pie");
  ASSERT_TRUE(call(app, "index_secondvelto").ok);
  runtime.set_mode(FakeEmbeddingRuntime::Mode::stall);
  // Counted after indexing, so the next request the runtime receives is the one for the prompt.
  const size_t before = runtime.received();
  // The call below blocks until the run ends, so the cancel needs a second thread. Waiting for the
  // embedding request makes sure the run is registered by then.
  std::thread canceller([&] {
    runtime.wait_for_received(before + 1);  // the prompt's embedding sits in the stalled runtime
    call(app, "cancel_agent", {{"id", "cx"}});
  });
  auto reply = call(app, "run_agent", {{"args", run_args("cx")}});
  // Joined before the first ASSERT, because a failed one returns from the test and destroying a
  // thread that can still be joined ends the program.
  canceller.join();
  ASSERT_TRUE(reply.ok) << reply.error();
  auto done = events.named("agent-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload.dump(), R"({"id":"cx","runId":"r-cx","response":"","aborted":true})");
  EXPECT_TRUE(events.named("agent-context").empty());
}

// Nothing is indexed beforehand, so the run has to build the index itself, and that fails. Unlike
// a failed prompt embedding, this gives a warning and the run goes on with the unchanged prompt.
TEST_F(RunRetrieval, ChatModeWithoutAnIndexWarnsAndStreamsThePlainPrompt) {
  runtime.set_mode(FakeEmbeddingRuntime::Mode::fail);
  put(notes / "a.md", "apple pie");
  auto reply = call(app, "run_agent", {{"args", run_args("c3")}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(statuses("c3"),
            (std::vector<std::string>{"retrieving/Searching SecondVelto\u2026",
                                      R"(warn/SecondVelto unavailable: Quarnex embed failed (500 Internal Server Error): {"error":"model not loaded"})",
                                      "streaming/Running m\u2026"}));
  EXPECT_EQ(sent_prompt(), "apple?");
  EXPECT_EQ(events.named("agent-done").size(), 1u);
}

TEST_F(RunRetrieval, ChatModeWithoutSecondVeltoOrWithoutHitsLeavesThePrompt) {
  ASSERT_TRUE(call(app, "run_agent", {{"args", run_args("c4", {{"useSecondVelto", false}})}}).ok);
  EXPECT_EQ(statuses("c4"), (std::vector<std::string>{"streaming/Running m\u2026"}));
  // With notes turned off, the embedding runtime isn't contacted at all.
  EXPECT_EQ(runtime.received(), 0u);
  EXPECT_EQ(sent_prompt(), "apple?");

  // An empty note folder: the index loads with no chunks; no hits, no "agent-context".
  ASSERT_TRUE(call(app, "run_agent", {{"args", run_args("c5")}}).ok);
  EXPECT_TRUE(events.named("agent-context").empty());
  EXPECT_EQ(sent_prompt(), "apple?");
  // The run itself loaded an index, and one without chunks still counts as indexed.
  EXPECT_EQ(call(app, "secondvelto_status").value["indexed"], true);
}

// A bridge that doesn't answer may cost a run no more than its limit. Both modes then carry on as
// if it had no hits, and since the folders are empty too, the prompt comes back unchanged.
TEST_F(RunRetrieval, AStalledBridgeIsCutOffAtItsLimit) {
  bridge.on("POST", "/rag/query", Script::never_answer());
  ScopedEnv on("TRELLOC_RAG_OFF", std::nullopt);
  ScopedEnv url("TRELLOC_RAG_URL", bridge.url());
  auto state = app.states().get<AppState>();
  RunAgentArgs args;
  args.id = "c6";
  args.prompt = "apple?";
  args.top_k = 5;
  RetrievalLimits limits;
  // Shortens the bridge's limit and leaves the others at their defaults.
  limits.bridge = 200ms;
  auto chat = chat_mode_retrieval(app, *state, state->clone_config(), args, nullptr, limits);
  ASSERT_TRUE(chat) << chat.error();
  EXPECT_EQ(*chat, "apple?");
  EXPECT_EQ(agent_mode_retrieval(app, *state, state->clone_config(), agent_args(workspace.string()), nullptr, limits),
            "apple?");
}

TEST_F(RunRetrieval, AgentModeRefreshesAndSearchesTheCodeIndexWithoutAgentContext) {
  auto state = app.states().get<AppState>();
  const AppConfig config = state->clone_config();
  // A blank path and a folder that doesn't exist both return the prompt before the first status is
  // sent.
  EXPECT_EQ(agent_mode_retrieval(app, *state, config, agent_args("   "), nullptr), "apple?");
  EXPECT_EQ(agent_mode_retrieval(app, *state, config, agent_args((workspace / "nope").string()), nullptr), "apple?");
  EXPECT_TRUE(events.events().empty()) << "no status for a workspace that is not a folder";

  put(workspace / "fruit.py", "def apple(): pass");
  put(workspace / "bread.py", "def bread(): pass");
  // The spaces around the path are trimmed before use, which is why the index is found below under
  // the plain path.
  std::string prompt = agent_mode_retrieval(app, *state, config, agent_args(" " + workspace.string() + " "), nullptr);
  // Both files come back, the best first; a score of 0.00 doesn't drop a hit while there is room
  // for it.
  EXPECT_EQ(prompt, std::string(kCodeIntro) + "[SecondVelto: fruit.py]  (relevance 1.00)\ndef apple(): pass\n\n" +
                        "[SecondVelto: bread.py]  (relevance 0.00)\ndef bread(): pass\n\n" + "\n# Task\napple?");
  EXPECT_EQ(statuses("ag"), (std::vector<std::string>{"retrieving/Refreshing the code engine\u2026"}));
  EXPECT_TRUE(events.named("agent-context").empty());
  // The refresh inside a run stays quiet apart from its one status. It leaves the index both in
  // memory and in the cache file.
  EXPECT_TRUE(events.named("index-progress").empty());
  EXPECT_EQ(state->code_indexes.count(workspace.string()), 1u);
  EXPECT_TRUE(fs::exists(code_index_path(workspace.string())));
}

TEST_F(RunRetrieval, AgentModeWithBridgeHitsButNoCodeHitsKeepsAnEmptyCodeBlock) {
  bridge_on(R"({"hits":[{"id":"k","snippet":"s"}]})");
  ScopedEnv on("TRELLOC_RAG_OFF", std::nullopt);
  ScopedEnv url("TRELLOC_RAG_URL", bridge.url());
  auto state = app.states().get<AppState>();
  std::string prompt = agent_mode_retrieval(app, *state, state->clone_config(), agent_args(workspace.string()), nullptr);
  EXPECT_EQ(prompt, std::string("# Aldermoot Trelloc RAG (:8091)\n[SecondVelto: trelloc://trelloc/k]  (relevance 0.00)\nk\ns\n\n\n\n") +
                        kCodeIntro + "\n# Task\napple?");
}

TEST_F(RunRetrieval, AgentModeLimitsLeaveTheEarlierIndexAndThePlainPrompt) {
  put(workspace / "fruit.py", "def apple(): pass");
  auto state = app.states().get<AppState>();
  const AppConfig config = state->clone_config();
  ASSERT_TRUE(call(app, "index_workspace", {{"path", workspace.string()}}).ok);
  // Index and cache file are remembered here to compare with after the refresh that gets cut off.
  auto earlier = state->code_indexes.at(workspace.string());
  const std::string cache_before = testing::read_text(code_index_path(workspace.string()));

  // A new file to embed, and a runtime that never answers: the refresh and the prompt
  // embedding are both cut off; the earlier index and cache stay.
  put(workspace / "new.py", "def pear(): pass", 1700000500);
  runtime.set_mode(FakeEmbeddingRuntime::Mode::stall);
  // The stalled runtime holds up both the refresh and the prompt's embedding, so each gets a short
  // limit of its own.
  RetrievalLimits limits;
  limits.code_refresh = 300ms;
  limits.prompt_embed = 300ms;
  limits.bridge = 300ms;
  EXPECT_EQ(agent_mode_retrieval(app, *state, config, agent_args(workspace.string()), nullptr, limits), "apple?");
  // An unfinished refresh must not replace the index in memory or write a partial cache.
  EXPECT_EQ(state->code_indexes.at(workspace.string()), earlier);
  EXPECT_EQ(testing::read_text(code_index_path(workspace.string())), cache_before);

  // An embeddings failure after a good refresh also leaves the plain prompt.
  runtime.set_mode(FakeEmbeddingRuntime::Mode::fail);
  // With new.py gone there is nothing new to embed, so the refresh succeeds even on a failing
  // runtime, and the failure falls on the prompt's embedding. In chat mode that ends the run; here
  // the plain prompt is used.
  fs::remove(workspace / "new.py");
  EXPECT_EQ(agent_mode_retrieval(app, *state, config, agent_args(workspace.string()), nullptr), "apple?");
}

}  // namespace
}  // namespace velto
