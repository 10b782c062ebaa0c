// The remote retrieval bridge client against a fake bridge on 127.0.0.1.
#include "trelloc_rag/bridge_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/app_state.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/tcp_listener.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using fakes::FakeHttpServer;
using fakes::Script;
using testing::call;
using testing::ScopedEnv;
using testing::TempHome;
using namespace std::chrono_literals;

// Each test gets its own fake bridge and a client configured to reach it. `bridge` must be
// declared before `url`, whose initialiser asks it for its address, and the off switch is cleared
// so that a setting from the developer's shell cannot disable the client.
class Bridge : public ::testing::Test {
 protected:
  TempHome home;
  FakeHttpServer bridge;
  ScopedEnv on{"TRELLOC_RAG_OFF", std::nullopt};
  // The two extra slashes make each test that compares against bridge.url() also check that
  // trailing slashes are removed.
  ScopedEnv url{"TRELLOC_RAG_URL", bridge.url() + "//"};
};

TEST_F(Bridge, ConfigIsReadAtEveryCall) {
  EXPECT_EQ(trelloc_config(), bridge.url());
  {
    ScopedEnv unset("TRELLOC_RAG_URL", std::nullopt);
    EXPECT_EQ(trelloc_config(), "http://127.0.0.1:8091");
  }
  // Only the exact value "1" switches the bridge off; "1 " with a blank, "true" and the empty
  // string leave it on.
  for (const char* value : {"true", "1 ", "0", ""}) {
    ScopedEnv off("TRELLOC_RAG_OFF", value);
    EXPECT_TRUE(trelloc_config()) << value;
  }
  ScopedEnv off("TRELLOC_RAG_OFF", "1");
  EXPECT_FALSE(trelloc_config());
  // A disabled bridge still yields a full result, with no notes, an empty address and the reason
  // in `detail`, so callers need no separate path for it.
  auto result = trelloc_query("q", 3);
  EXPECT_EQ(trelloc_result_json(result).dump(),
            R"({"notes":[],"shards_hit":0,"shards_total":0,"bridge_url":"","ok":false,"detail":"TRELLOC_RAG_OFF=1 — bridge disabled"})");
  EXPECT_EQ(trelloc_health().error(), "TRELLOC_RAG_OFF=1");
}

TEST_F(Bridge, HitsBecomeNotesInTheBridgesOrder) {
  bridge.on("POST", "/rag/query",
            Script::respond(200, R"({"q":"x","shards_hit":2,"shards_total":3,"extra":[1],"hits":[)"
                                 R"({"id":"i1","title":"Title","snippet":"body","score":0.5,"node":"n1"},)"
                                 R"({"id":"only-id","snippet":"","score":null},)"
                                 R"({"snippet":"orphan"},{}]})"));
  auto result = trelloc_query("what \"now\"", 4);
  EXPECT_EQ(bridge.requests().at(0).path, "/rag/query");
  // Compared as text, which fixes the member order and the escaping of the quotes as well as the
  // values.
  EXPECT_EQ(bridge.requests().at(0).body, R"({"q":"what \"now\"","top_k":4})");
  // The four hits walk through the fallbacks. The first has everything: node and title form the
  // path, title and snippet the text. The second has no title or node, so its id and "trelloc"
  // stand in, the null score becomes 0.0 and the empty snippet adds no newline. The third has only
  // a snippet, so its text starts with the newline after an empty title. The fourth is empty and
  // still counts, hence "4 trelloc hits".
  EXPECT_EQ(trelloc_result_json(result).dump(),
            R"({"notes":[{"path":"trelloc://n1/Title","score":0.5,"text":"Title\nbody"},)"
            R"({"path":"trelloc://trelloc/only-id","score":0.0,"text":"only-id"},)"
            R"({"path":"trelloc://trelloc/","score":0.0,"text":"\norphan"},)"
            R"({"path":"trelloc://trelloc/","score":0.0,"text":""}],)"
            R"("shards_hit":2,"shards_total":3,"bridge_url":")" + bridge.url() + R"(","ok":true,"detail":"4 trelloc hits"})");
}

TEST_F(Bridge, EveryFailureIsAResultWithADetail) {
  // `detail` is the expected start of the message, not all of it, since some messages end in the
  // JSON parser's own words. The last two replies exceed limits: 300 nested arrays for the
  // parser's depth, and a 5 MiB string for the 4 MiB body limit.
  struct Case {
    Script reply;
    std::string detail;
    uint32_t shards_hit;
  } cases[] = {
      {Script::respond(200, "{}"), "0 trelloc hits", 0},
      {Script::respond(200, R"({"error":"shard 2 down","hits":[{"id":"x"}],"shards_hit":1})"), "shard 2 down", 1},
      {Script::respond(503, "<html>busy</html>"), "bridge HTTP 503 Service Unavailable: <html>busy</html>", 0},
      {Script::respond(200, "<html>not json</html>"), "invalid bridge JSON: ", 0},
      {Script::respond(200, R"({"shards_hit":-1})"), "invalid bridge JSON: invalid value: integer `-1`, expected u32 for `shards_hit`", 0},
      {Script::respond(200, R"({"hits":{"id":"x"}})"), "invalid bridge JSON: invalid type: map, expected a sequence for `hits`", 0},
      {Script::respond(200, R"({"hits":[{"score":"high"}]})"), "invalid bridge JSON: invalid type: string \"high\", expected f64 for `score`", 0},
      {Script::respond(200, std::string(300, '[') + std::string(300, ']')), "invalid bridge JSON: recursion limit exceeded", 0},
      {Script::respond(200, "\"" + std::string(5 * 1024 * 1024, 'x') + "\""), "invalid bridge JSON: reply body exceeds 4 MiB", 0},
  };
  for (const auto& c : cases) {
    bridge.on("POST", "/rag/query", c.reply);
    auto result = trelloc_query("q", 1);
    EXPECT_EQ(result.detail.substr(0, c.detail.size()), c.detail);
    // Only the first case succeeds: an empty object is a valid reply without hits. An `error`
    // member makes the result fail even with status 200, and its hit is dropped while its
    // shards_hit of 1 is kept.
    EXPECT_EQ(result.ok, c.detail == "0 trelloc hits");
    EXPECT_TRUE(result.notes.empty());
    EXPECT_EQ(result.shards_hit, c.shards_hit);
    EXPECT_EQ(result.bridge_url, bridge.url());
  }
}

TEST_F(Bridge, RepliesAreBoundedBeforeTheyReachAPromptOrAMessage) {
  std::string hits = R"({"hits":[{"id":"long","snippet":")" + std::string(9000, 's') + "\"}";
  for (int i = 0; i < 300; ++i) hits += R"(,{"id":"h)" + std::to_string(i) + R"("})";
  hits += "]}";
  bridge.on("POST", "/rag/query", Script::respond(200, hits));
  auto result = trelloc_query("q", 300);
  ASSERT_TRUE(result.ok) << result.detail;
  // The reply holds 301 hits, the long one and 300 short ones, and 300 were asked for; the
  // client's own cap of 256 wins.
  EXPECT_EQ(result.notes.size(), 256u);
  // The 9000-character snippet is cut to 8000 and marked with an ellipsis; the title line in front
  // does not count towards the 8000.
  EXPECT_EQ(result.notes[0].text, "long\n" + std::string(8000, 's') + "\u2026");
  bridge.on("POST", "/rag/query", Script::respond(500, std::string(100000, 'e')));
  EXPECT_LT(trelloc_query("q", 1).detail.size(), 2200u);
}

TEST_F(Bridge, UnreachableSlowAndRemotePlainHttpBridges) {
  {
    std::string gone = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    ScopedEnv to("TRELLOC_RAG_URL", gone);
    auto result = trelloc_query("q", 1);
    // Only the start and end are compared, because the text between them is the connection error's
    // own wording.
    EXPECT_TRUE(result.detail.starts_with("NOT-DONE: trelloc_rag_bridge unreachable at " + gone + "/rag/query: "))
        << result.detail;
    EXPECT_TRUE(result.detail.ends_with(" (start: python agnostic/trelloc_rag_bridge.py)"));
    EXPECT_TRUE(trelloc_health().error().starts_with("NOT-DONE: bridge down at " + gone + "/health: "));
  }
  // A stalled bridge is cut off by the caller's token long before its own 8 s.
  bridge.on("POST", "/rag/query", Script::never_answer());
  auto cancel = CancellationToken::make();
  std::thread canceller([&] {
    // Waits until the request has arrived, so the cancel hits a call in progress and not one that
    // has yet to start.
    bridge.wait_for_requests(1);
    cancel->cancel();
  });
  auto stalled = trelloc_query("q", 1, cancel);
  // Has to come before the thread object goes out of scope: destroying a joinable std::thread ends
  // the program.
  canceller.join();
  EXPECT_FALSE(stalled.ok);
  EXPECT_TRUE(stalled.detail.starts_with("NOT-DONE: trelloc_rag_bridge unreachable at ")) << stalled.detail;

  // The prompt never travels in the clear to another machine.
  ScopedEnv remote("TRELLOC_RAG_URL", "http://192.0.2.7:8091");
  auto refused = trelloc_query("secret prompt", 1);
  EXPECT_EQ(refused.detail,
            "client build failed: plain http is used only with a loopback address; give a remote bridge an https:// URL");
  EXPECT_EQ(refused.bridge_url, "http://192.0.2.7:8091");
  EXPECT_FALSE(trelloc_health());
}

TEST_F(Bridge, HealthAnswersTheJsonWhateverTheStatus) {
  // A query treats status 500 as a failure, but the health check passes on any body that parses.
  // Below, status 200 with the plain text "up" is an error for the same reason: only the JSON
  // counts.
  bridge.on("GET", "/health", Script::respond(500, R"({"ok":false,"shards":[1,2]})"));
  auto health = trelloc_health();
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ(health->dump(), R"({"ok":false,"shards":[1,2]})");
  bridge.on("GET", "/health", Script::respond(200, "up"));
  auto text = trelloc_health();
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("error decoding response body: ")) << text.error();
}

TEST_F(Bridge, Commands) {
  App app;
  // The test registers the managed states itself; the command table is filled in by the first
  // call().
  register_managed_states(app);
  bridge.on("POST", "/rag/query", Script::respond(200, R"({"hits":[{"title":"T"}]})"));
  auto found = call(app, "search_trelloc_rag", {{"query", "q"}, {"topK", 0}});
  ASSERT_TRUE(found.ok) << found.error();
  // A topK of 0 is raised to 1 before it reaches the bridge.
  EXPECT_EQ(bridge.requests().back().body, R"({"q":"q","top_k":1})");
  EXPECT_EQ(found.value["notes"][0]["path"], "trelloc://trelloc/T");
  bridge.on("POST", "/rag/query", Script::respond(404, "no"));
  // The command turns a result that is not ok into an error reply carrying only its `detail`.
  EXPECT_EQ(call(app, "search_trelloc_rag", {{"query", "q"}, {"topK", 2}}).error(), "bridge HTTP 404 Not Found: no");
  bridge.on("GET", "/health", Script::respond(200, R"([1,"two"])"));
  EXPECT_EQ(call(app, "trelloc_rag_health").value.dump(), R"([1,"two"])");
  ScopedEnv off("TRELLOC_RAG_OFF", "1");
  EXPECT_EQ(call(app, "search_trelloc_rag", {{"query", "q"}, {"topK", 2}}).error(), "TRELLOC_RAG_OFF=1 \u2014 bridge disabled");
}

}  // namespace
}  // namespace velto
