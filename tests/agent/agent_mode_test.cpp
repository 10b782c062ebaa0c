// Agent mode through "run_agent": the escalation ladder, its statuses and the run's one
// "agent-done", with the models played by fake servers.
#include "agent/agent_mode.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "agent/agent_loop.hpp"
#include "agent/model_fakes.hpp"
#include "app/app_state.hpp"
#include "fakes/git_repo.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::call;
using testing::EventRecorder;
using testing::FakeCall;
using testing::GitRepo;
using testing::native_answer;
using testing::ScopedEnv;
using testing::Script;
using testing::TempHome;

// One row of the ladder table: what the run asks for and the rungs expected for it, first rung
// first.
struct LadderCase {
  const char* name;
  bool escalate;
  const char* provider;
  const char* model;
  std::vector<const char*> keys;  // configured: groq, gemini, openai, xai, openrouter
  std::vector<std::string> rungs;  // "provider:model:key"
};

class Ladder : public ::testing::TestWithParam<LadderCase> {};

// Calls escalation_ladder directly, so no server or app is involved. Each rung is flattened to one
// string, which lets a failure print the whole ladder, including order and keys.
TEST_P(Ladder, FollowsTheConfiguredKeys) {
  const LadderCase& c = GetParam();
  AppConfig config;
  config.coder_model = "coder";
  // Copying into std::string makes the comparisons below compare text; comparing the const char*
  // values would compare pointers. A name that matches no branch sets no key.
  for (std::string key : c.keys) {
    if (key == "groq") config.groq_key = "k-groq";
    if (key == "gemini") config.gemini_key = "k-gemini";
    if (key == "openai") config.openai_key = "k-openai";
    if (key == "xai") config.xai_key = "k-xai";
    if (key == "openrouter") config.openrouter_key = "k-openrouter";
    if (key == "anthropic") config.anthropic_key = "k-anthropic";
  }
  RunAgentArgs args;
  args.escalate = c.escalate;
  args.provider = c.provider;
  args.model = c.model;
  std::vector<std::string> rungs;
  for (const auto& rung : escalation_ladder(args, config)) {
    // The "-" tells a rung without a key apart from one that carries an empty key.
    rungs.push_back(std::string(provider_name(rung.provider)) + ":" + rung.model + ":" + rung.api_key.value_or("-"));
  }
  EXPECT_EQ(rungs, c.rungs);
}

// With escalate set, the requested provider and model are ignored: the ladder starts at the local
// coder and gains a rung per usable key. OpenRouter gets a rung when it is the sole key, but none
// in "every_key". Without escalate there is a single rung, the run's own model, and " GROQ " shows
// that the provider name is trimmed and matched without case. Anthropic models, recognised by kind
// or by a model name in any case, are replaced by the local coder.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ladder,
    ::testing::Values(
        LadderCase{"no_keys", true, "openai", "gpt", {}, {"quarnex:coder:-"}},
        LadderCase{"every_key", true, "openai", "gpt", {"groq", "gemini", "openai", "xai", "openrouter"},
                   {"quarnex:coder:-", "groq:llama-3.3-70b-versatile:k-groq", "gemini:gemini-2.5-pro:k-gemini",
                    "openai:gpt-5.4:k-openai", "xai:grok-4.3:k-xai"}},
        LadderCase{"openrouter_only", true, "groq", "m", {"openrouter"}, {"quarnex:coder:-", "openrouter:x-ai/grok-4.3:k-openrouter"}},
        LadderCase{"anthropic_prefix", false, "openrouter", "Anthropic/Test-Model", {"openrouter"}, {"quarnex:coder:-"}},
        LadderCase{"claude_anywhere", false, "openai", "my-CLAUDE-x", {"openai"}, {"quarnex:coder:-"}},
        LadderCase{"anthropic_kind", false, "anthropic", "any", {"anthropic"}, {"quarnex:coder:-"}},
        LadderCase{"own_model_no_key", false, "openai", "gpt-test", {}, {"openai:gpt-test:-"}},
        LadderCase{"own_model_with_key", false, " GROQ ", "llama", {"groq"}, {"groq:llama:k-groq"}},
        LadderCase{"local_kind", false, "lmstudio", "qwen", {"openai"}, {"lmstudio:qwen:-"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Member order matters here, because members are built top to bottom and destroyed in reverse. The
// repository needs the temporary home, groq_url needs the running groq server, the environment is
// set before the app is built, and the recorder goes away before the app it listens to.
class AgentMode : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv companion{"VELTO_SERVICES_PORT", "1"};
  ScopedEnv llama{"LOCAL_INFERENCE_URL", "http://127.0.0.1:1"};
  GitRepo repo{home.root() / "ws"};
  fakes::FakeHttpServer runtime;
  fakes::FakeHttpServer groq;
  ScopedEnv groq_url{"ZADORUZA_GROQ_URL", groq.url("/v1/chat/completions")};
  App app;
  EventRecorder events{app};

  // Gives an escalating run exactly two rungs, the local coder on the runtime server and then
  // Groq, which is where "tier 2/2" in the expected statuses comes from. The states must be
  // registered before AppState can be fetched.
  void SetUp() override {
    register_managed_states(app);
    auto state = app.states().get<AppState>();
    std::lock_guard guard(state->config_lock);
    state->config.local_base_url = runtime.url();
    state->config.coder_model = "coder";
    state->config.groq_key = "groq-key";
    repo.write("a.txt", "text\n");
    repo.commit_all("init");
  }

  // Builds the arguments of a plain run without escalation. Entries in extra replace defaults of
  // the same name, so a test can swap the workspace or add "escalate" and "verifyCmd".
  json args(const std::string& id, json extra = json::object()) {
    json value = {{"id", id},         {"name", "Agent " + id},       {"model", "coder"}, {"systemPrompt", ""},
                  {"prompt", "task"}, {"agentMode", true},            {"runId", "r-" + id},
                  {"workspace", repo.root().string()}};
    value.update(extra);
    return value;
  }

  // Flattens one run's status events to "status/detail" in recorded order. The id filter matters
  // where one app hosts several runs.
  std::vector<std::string> statuses(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& event : events.named("agent-status")) {
      if (event.payload["id"] == id) {
        out.push_back(event.payload["status"].get<std::string>() + "/" + event.payload["detail"].get<std::string>());
      }
    }
    return out;
  }
};

TEST_F(AgentMode, AnUnusableWorkspaceEndsTheRunAtOnce) {
  auto reply = call(app, "run_agent", {{"args", args("nowhere", {{"workspace", (home.root() / "missing").string()}})}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "invalid workspace");
  EXPECT_EQ(statuses("nowhere"), (std::vector<std::string>{"error/Set a valid workspace folder for agent mode."}));
  auto done = events.named("agent-done");
  ASSERT_EQ(done.size(), 1u);
  // Comparing the dumped text pins the exact members and their order, not just their values. A bad
  // workspace counts as a failure, not as a cancellation, so aborted stays false.
  EXPECT_EQ(done[0].payload.dump(), R"({"id":"nowhere","runId":"r-nowhere","response":"","aborted":false})");
  EXPECT_TRUE(runtime.requests().empty());
}

// The local 500 is reported as a status but does not fail the command, because the next rung
// answers. Its text becomes the response of the single agent-done.
TEST_F(AgentMode, AFailedRungEscalatesAndTheRunEndsOnce) {
  runtime.on("POST", "/api/chat", Script::respond(500, "no gpu"));
  groq.on("POST", "/v1/chat/completions", testing::openai_answer("groq finished"));
  auto reply = call(app, "run_agent", {{"args", args("ladder", {{"escalate", true}})}});
  ASSERT_TRUE(reply.ok) << reply.error();
  auto seen = statuses("ladder");
  // Searched for instead of checked by position, since other statuses may be emitted around it.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "error/Quarnex 500 Internal Server Error: no gpu"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "streaming/Escalating \u2192 Groq \u00b7 llama-3.3-70b-versatile (tier 2/2)"),
            seen.end());
  EXPECT_EQ(groq.requests().at(0).header("Authorization"), "Bearer groq-key");
  auto done = events.named("agent-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload.dump(), R"({"id":"ladder","runId":"r-ladder","response":"groq finished","aborted":false})");
}

TEST_F(AgentMode, AKeySavedInSettingsMakesItsRungAndIsTheOneSent) {
  {
    // The block releases config_lock before the command below is called.
    auto state = app.states().get<AppState>();
    std::lock_guard guard(state->config_lock);
    // The fixture's own key has to go first; otherwise the Groq rung would exist anyway and the
    // test would say nothing about the saved secret.
    state->config.groq_key.reset();
  }
  ASSERT_TRUE(call(app, "save_provider_secret", {{"provider", "groq"}, {"account", "default"}, {"secret", "saved-groq"}}).ok);
  runtime.on("POST", "/api/chat", Script::respond(500, "no gpu"));
  groq.on("POST", "/v1/chat/completions", testing::openai_answer("groq finished"));
  auto reply = call(app, "run_agent", {{"args", args("saved", {{"escalate", true}})}});
  ASSERT_TRUE(reply.ok) << reply.error();
  ASSERT_EQ(groq.requests().size(), 1u);
  EXPECT_EQ(groq.requests().at(0).header("Authorization"), "Bearer saved-groq");
}

TEST_F(AgentMode, WhenTheLastRungFailsTheRunFailsWithItsError) {
  runtime.on("POST", "/api/chat", Script::respond(503, "busy"));
  groq.on("POST", "/v1/chat/completions", Script::respond(500, "groq down"));
  auto reply = call(app, "run_agent", {{"args", args("fails", {{"escalate", true}})}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "Quarnex 503 Service Unavailable: busy");
  auto seen = statuses("fails");
  // Guards the indexing below: with fewer than two entries, size() - 2 would wrap around, as
  // size_t is unsigned.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 1], "error/Quarnex 503 Service Unavailable: busy");
  EXPECT_EQ(seen[seen.size() - 2], "error/Quarnex 503 Service Unavailable: busy");
  // Several attempts failed, yet the run still announces its end once.
  ASSERT_EQ(events.named("agent-done").size(), 1u);
}

// Each model reply holds another list_dir call, so only the step limit can end the local attempt,
// after one request per step. "true" is a command that succeeds, so it is reaching the limit, not
// a failed check, that leads on to Groq. Without a verify command the run ends there and still
// replies ok.
TEST_F(AgentMode, AnAttemptAtTheStepLimitEscalatesOnlyWithAVerifyCommand) {
  // The local model never stops calling tools; Groq answers at once.
  runtime.on("POST", "/api/chat", native_answer({}, {FakeCall{"list_dir", json::object()}}));
  groq.on("POST", "/v1/chat/completions", testing::openai_answer("groq finished"));
  struct Case {
    const char* id;
    const char* verify;
    bool escalates;
  };
  for (const Case& c : {Case{"checked", "true", true}, Case{"unchecked", "", false}}) {
    // Both cases share the two servers, so each one is measured by how far the request counts
    // grow.
    const size_t local_before = runtime.requests().size();
    const size_t groq_before = groq.requests().size();
    auto reply = call(app, "run_agent", {{"args", args(c.id, {{"escalate", true}, {"verifyCmd", c.verify}})}});
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(runtime.requests().size() - local_before, kAgentStepLimit) << c.id;
    EXPECT_EQ(groq.requests().size() - groq_before, c.escalates ? 1u : 0u) << c.id;
    auto seen = statuses(c.id);
    const bool escalated =
        std::find(seen.begin(), seen.end(), "streaming/Escalating \u2192 Groq \u00b7 llama-3.3-70b-versatile (tier 2/2)") !=
        seen.end();
    EXPECT_EQ(escalated, c.escalates) << c.id;
    // The command has returned by now, so the newest agent-done belongs to this case; the id check
    // confirms it.
    const auto done = events.named("agent-done").back().payload;
    EXPECT_EQ(done["id"], c.id);
    EXPECT_EQ(done["aborted"], false);
    if (c.escalates) {
      EXPECT_EQ(done["response"], "groq finished");
    }
  }
}

// The server sends one line and then goes silent, so only the cancel can end the attempt. Groq is
// ready to answer, which means a wrong escalation would show up as a request there.
TEST_F(AgentMode, ACancelledAttemptStopsTheLadder) {
  Script stalled = Script::stream_head("application/x-ndjson");
  stalled.send(R"({"message":{"content":"working"}})" "\n").stall();
  runtime.on("POST", "/api/chat", stalled);
  groq.on("POST", "/v1/chat/completions", testing::openai_answer("groq finished"));
  // run_agent blocks until the run ends, so it needs its own thread while this one cancels it.
  auto run = std::async(std::launch::async,
                        [&] { return call(app, "run_agent", {{"args", args("stopped", {{"escalate", true}})}}); });
  ASSERT_TRUE(runtime.wait_for_requests(1));
  ASSERT_TRUE(call(app, "cancel_agent", {{"id", "stopped"}}).ok);
  auto reply = run.get();
  // A cancelled run is not an error: the reply is ok and the abort shows only in agent-done.
  EXPECT_TRUE(reply.ok) << reply.error();
  EXPECT_TRUE(groq.requests().empty());
  for (const auto& status : statuses("stopped")) EXPECT_FALSE(status.starts_with("streaming/Escalating")) << status;
  auto done = events.named("agent-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload["aborted"], true);
}

TEST_F(AgentMode, CancelWhileWaitingForAPermitEndsTheRun) {
  // Must be set before narrow is built. The fixture's app already exists at this point, so the
  // test needs an app of its own to run with a single permit.
  ScopedEnv permits("ZADORUZA_MAX_CONCURRENCY", "1");
  App narrow;
  EventRecorder narrow_events{narrow};
  register_managed_states(narrow);
  {
    auto state = narrow.states().get<AppState>();
    std::lock_guard guard(state->config_lock);
    state->config.local_base_url = runtime.url();
  }
  Script stalled = Script::stream_head("application/x-ndjson");
  stalled.send(R"({"message":{"content":"working"}})" "\n").stall();
  runtime.on("POST", "/api/chat", stalled);
  auto holder = std::async(std::launch::async, [&] { return call(narrow, "run_agent", {{"args", args("holder")}}); });
  // Once its request has arrived, the holder has the only permit, so the run started next has to
  // wait.
  ASSERT_TRUE(runtime.wait_for_requests(1));
  auto waiter = std::async(std::launch::async, [&] { return call(narrow, "run_agent", {{"args", args("waiter")}}); });
  auto state = narrow.states().get<AppState>();
  // Polls for up to 20 seconds until the waiter is registered in run_cancels, so that the cancel
  // has an entry to act on. The lock is dropped before each sleep, otherwise the run could not
  // register itself.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < deadline;) {
    {
      std::lock_guard guard(state->run_cancels_lock);
      if (state->run_cancels.count("waiter")) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(call(narrow, "cancel_agent", {{"id", "waiter"}}).ok);
  // The holder is still stalled here, so this returns only if the cancel interrupts the wait for
  // the permit.
  EXPECT_TRUE(waiter.get().ok);
  ASSERT_TRUE(call(narrow, "cancel_agent", {{"id", "holder"}}).ok);
  EXPECT_TRUE(holder.get().ok);
  auto done = narrow_events.named("agent-done");
  ASSERT_EQ(done.size(), 2u);
  for (const auto& event : done) EXPECT_EQ(event.payload["aborted"], true) << event.payload.dump();
  // The single request is the holder's: the waiter ended without ever reaching the model.
  EXPECT_EQ(runtime.requests().size(), 1u);
}

}  // namespace
}  // namespace velto
