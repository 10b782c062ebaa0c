// The enclave commands through the dispatcher, with runs that stream from a fake provider.
#include "enclaves/enclaves.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/app_state.hpp"
#include "fakes/fake_http_server.hpp"
#include "mcp/client_state.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using fakes::FakeHttpServer;
using fakes::Script;
using testing::call;
using testing::EventRecorder;
using testing::Reply;
using testing::ScopedEnv;
using testing::TempHome;

// dump adds the quotes and escapes, and the blank line ends the event. The content hi becomes
// data: {"choices":[{"delta":{"content":"hi"}}]}.
std::string sse_piece(const std::string& content) {
  return "data: {\"choices\":[{\"delta\":{\"content\":" + json(content).dump() + "}}]}\n\n";
}

// The order of the members matters: provider must exist before url puts its address into the
// environment, url is set before the app is built, and events needs the app. They are destroyed
// the other way round.
class Enclaves : public ::testing::Test {
 protected:
  TempHome home;
  FakeHttpServer provider;
  ScopedEnv url{"ZADORUZA_LMSTUDIO_URL", provider.url("/v1/chat/completions")};
  App app;
  EventRecorder events{app};

  void SetUp() override { register_managed_states(app); }

  static json run_args(const std::string& id) {
    return {{"id", id},          {"name", "Run " + id}, {"model", "m"}, {"systemPrompt", ""},
            {"prompt", "hello"}, {"provider", "lmstudio"}};
  }

  // The command answers only when its run has ended, so a stalled run needs its own thread. The
  // strings are captured by value because the caller's may be gone when the thread reads them. A
  // future from std::async waits in its destructor, so the run has to be ended before the future
  // is dropped.
  std::future<Reply> spawn(const std::string& enclave, const std::string& id) {
    return std::async(std::launch::async, [this, enclave, id] {
      return call(app, "spawn_agent_in_enclave", {{"enclaveId", enclave}, {"args", run_args(id)}});
    });
  }

  // Sends one piece and then holds the stream open, which keeps a run alive until it is cancelled.
  void stall_provider() {
    Script script = Script::stream_head();
    script.send(sse_piece("working")).stall();
    provider.on("POST", "/v1/chat/completions", script);
  }

  ordered_json status() { return call(app, "get_enclave_status").value; }

  // Sets the counter directly, so the limit can be reached without starting 50 runs. The enclave
  // must have been created, as at() throws for an unknown id.
  void set_count(const std::string& enclave, uint64_t count) {
    auto manager = app.states().get<EnclaveManager>();
    std::unique_lock guard(manager->enclaves_lock);
    manager->enclaves.at(enclave)->active_agents = count;
  }
};

TEST_F(Enclaves, StatusListsEveryCreationWithTheLiveCountAndTheSharedToolCount) {
  EXPECT_EQ(status(), ordered_json::array());
  auto created = call(app, "create_enclave", {{"enclaveId", "e1"}, {"maxMemoryMb", 512}});
  ASSERT_TRUE(created.ok) << created.error();
  EXPECT_EQ(created.value, "Enclave e1 created successfully");
  // Creating e1 again succeeds and adds a second row to the status; both rows then show the same
  // live count.
  ASSERT_TRUE(call(app, "create_enclave", {{"enclaveId", "e1"}, {"maxMemoryMb", 256}}).ok);
  ASSERT_TRUE(call(app, "create_enclave", {{"enclaveId", "e2"}, {"maxMemoryMb", 1}}).ok);
  {
    auto state = app.states().get<AppState>();
    auto mcp = std::make_shared<McpClientState>();
    mcp->tools = {{"fs", "read", "Read", "{}"}, {"fs", "write", "Write", "{}"}};
    std::unique_lock guard(state->mcp_lock);
    state->mcp = mcp;
  }
  stall_provider();
  auto running = spawn("e1", "r1");
  // Once the provider has the request, the run is under way and counted, so the status below
  // doesn't depend on timing.
  ASSERT_TRUE(provider.wait_for_requests(1));
  EXPECT_EQ(status().dump(),
            R"([{"enclave_id":"e1","active_agents":1,"mcp_tools_shared":2,"is_healthy":true},)"
            R"({"enclave_id":"e1","active_agents":1,"mcp_tools_shared":2,"is_healthy":true},)"
            R"({"enclave_id":"e2","active_agents":0,"mcp_tools_shared":2,"is_healthy":true}])");

  // An enclave run is registered like any run: cancel_agent reaches it.
  ASSERT_TRUE(call(app, "cancel_agent", {{"id", "r1"}}).ok);
  // Cancelling ends the stalled run, so get returns. A cancelled run still answers ok, and its one
  // agent-done event is marked as aborted.
  auto ended = running.get();
  ASSERT_TRUE(ended.ok) << ended.error();
  EXPECT_EQ(ended.value, "Agent r1 spawned in enclave e1");
  auto done = events.named("agent-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload["aborted"], true);
  EXPECT_EQ(status()[0]["active_agents"], 0);
}

TEST_F(Enclaves, RefusesUnknownAndFullEnclaves) {
  auto missing = call(app, "spawn_agent_in_enclave", {{"enclaveId", "nope"}, {"args", run_args("a")}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error(), "Enclave nope not found");

  ASSERT_TRUE(call(app, "create_enclave", {{"enclaveId", "full"}, {"maxMemoryMb", 1}}).ok);
  set_count("full", 50);
  auto full = call(app, "spawn_agent_in_enclave", {{"enclaveId", "full"}, {"args", run_args("a")}});
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.error(), "Enclave capacity reached (Max 50)");
  // The refusal leaves the count at 50, and no request reaches the provider.
  EXPECT_EQ(status()[0]["active_agents"], 50);
  EXPECT_TRUE(provider.requests().empty());

  // At 49 one more fits. The run takes the last place, ends with its stream and gives the place
  // back, so the count is 49 again.
  set_count("full", 49);
  provider.on("POST", "/v1/chat/completions", Script::stream_head().send(sse_piece("hi")));
  auto accepted = call(app, "spawn_agent_in_enclave", {{"enclaveId", "full"}, {"args", run_args("a")}});
  ASSERT_TRUE(accepted.ok) << accepted.error();
  EXPECT_EQ(status()[0]["active_agents"], 49);
}

TEST_F(Enclaves, ALiveIdIsRefusedAndTheRunsErrorIsTheAnswer) {
  ASSERT_TRUE(call(app, "create_enclave", {{"enclaveId", "e"}, {"maxMemoryMb", 1}}).ok);
  stall_provider();
  auto first = spawn("e", "same");
  ASSERT_TRUE(provider.wait_for_requests(1));
  auto second = call(app, "spawn_agent_in_enclave", {{"enclaveId", "e"}, {"args", run_args("same")}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error(), "Agent 'Run same' is already running.");
  // The refused second run must not stay in the count, which belongs to the first alone.
  EXPECT_EQ(status()[0]["active_agents"], 1);
  ASSERT_TRUE(call(app, "cancel_all").ok);
  ASSERT_TRUE(first.get().ok);

  // This run gets a 500, and its error becomes the command's reply. The place is given back after
  // a failure as well, hence the 0 below.
  provider.on("POST", "/v1/chat/completions", Script::respond(500, "down"));
  auto failed = call(app, "spawn_agent_in_enclave", {{"enclaveId", "e"}, {"args", run_args("other")}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error(), "LM Studio returned 500 Internal Server Error: down");
  EXPECT_EQ(status()[0]["active_agents"], 0);
}

TEST_F(Enclaves, BadArgumentsAreRefusedByTheDispatcher) {
  EXPECT_FALSE(call(app, "create_enclave", {{"enclaveId", "x"}}).ok);
  EXPECT_FALSE(call(app, "create_enclave", {{"enclaveId", "x"}, {"maxMemoryMb", -1}}).ok);
  // Zero is accepted, while a missing or negative value is refused.
  ASSERT_TRUE(call(app, "create_enclave", {{"enclaveId", "x"}, {"maxMemoryMb", 0}}).ok);
  auto bad = call(app, "spawn_agent_in_enclave", {{"enclaveId", "x"}, {"args", {{"id", "a"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error(), "invalid args `args` for command `spawn_agent_in_enclave`: missing field `name`");
  // A field given twice in the page's text is refused, though the parsed value keeps one.
  auto twice = testing::call_text(app, R"({"kind":"invoke","cmd":"spawn_agent_in_enclave","args":{"enclaveId":"x",)"
                                       R"("args":{"id":"a","name":"n","model":"m","systemPrompt":"","prompt":"p",)"
                                       R"("id":"b"}}})");
  // The request was sent as raw text because a json object built here could hold only one id.
  EXPECT_EQ(twice.error(), "invalid args `args` for command `spawn_agent_in_enclave`: duplicate field `id`");
  EXPECT_EQ(status()[0]["active_agents"], 0);
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace velto
