// "run_agent" in chat mode end to end through the dispatcher, with the provider played by a
// fake server, and the cancel commands.
#include "agent/run_agent.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "agent/run_core.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using fakes::FakeHttpServer;
using fakes::Script;
using testing::call;
using testing::Reply;
using testing::ScopedEnv;
using testing::TempHome;
using namespace std::chrono_literals;

// Every event the application emitted, in order.
class EventLog {
 public:
  // The sink keeps a pointer to this log, so the log must stay alive and in place while the
  // application can still emit. Runs emit from other threads, hence the lock.
  void attach(App& app) {
    app.set_event_sink([this](const std::string& event, const ordered_json& payload) {
      {
        std::lock_guard guard(lock_);
        events_.emplace_back(event, payload);
      }
      // Notified after the guard's block has ended, so a woken waiter doesn't run straight into a
      // held lock.
      changed_.notify_all();
    });
  }
  // Returns a copy, so a test can walk through it while runs go on emitting.
  std::vector<std::pair<std::string, ordered_json>> all() const {
    std::lock_guard guard(lock_);
    return events_;
  }
  // Takes the lock through all(), not by itself: std::mutex can't be locked twice by one thread.
  // For the same reason wait_for(), which already holds it, reads events_ directly.
  std::vector<ordered_json> named(const std::string& name) const {
    std::vector<ordered_json> out;
    for (const auto& [event, payload] : all()) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }
  // Scans the whole log at each wake-up, so an event emitted before the call counts too. It gives
  // up with false after 10 seconds. A payload without the field compares as an empty string; a
  // field that is present must hold a string.
  bool wait_for(const std::string& name, const std::string& field, const std::string& value) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 10s, [&] {
      for (const auto& [event, payload] : events_) {
        if (event == name && payload.value(field, "") == value) return true;
      }
      return false;
    });
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, ordered_json>> events_;
};

// Builds one server-sent event in the chat-completions delta shape; the blank line at the end
// closes the event. Dumping the content as JSON quotes and escapes it, so a quote or line break in
// a piece can't split the event.
std::string sse_piece(const std::string& content) {
  return "data: {\"choices\":[{\"delta\":{\"content\":" + json(content).dump() + "}}]}\n\n";
}

// Member order matters here: the provider must exist before its address goes into the environment,
// and both are in place before the application is built.
class RunAgent : public ::testing::Test {
 protected:
  TempHome home;
  FakeHttpServer provider;
  ScopedEnv url{"ZADORUZA_LMSTUDIO_URL", provider.url("/v1/chat/completions")};
  App app;
  EventLog log;

  void SetUp() override {
    register_managed_states(app);
    log.attach(app);
  }

  // Builds a complete record for one id. Keys in extra replace whole values: args("same",
  // {{"name", "Other"}}) changes the name but keeps the id "same" and the run id "run-same".
  static json args(const std::string& id, json extra = json::object()) {
    json value = {{"id", id},          {"name", "Helper " + id}, {"model", "local-model"}, {"systemPrompt", "sys"},
                  {"prompt", "hello"}, {"provider", "lmstudio"}, {"runId", "run-" + id}};
    value.update(extra);
    return value;
  }

  // The call blocks until the run ends, so it gets a thread of its own and a copy of the
  // arguments. A future from std::async also waits in its destructor, so a test has to cancel a
  // stalled run before it lets go of the future.
  std::future<Reply> start(const json& run_args) {
    return std::async(std::launch::async, [this, run_args] { return call(app, "run_agent", {{"args", run_args}}); });
  }

  // Run threads add and remove entries in this map, so it is read under its own lock.
  bool registered(const std::string& id) {
    auto state = app.states().get<AppState>();
    std::lock_guard guard(state->run_cancels_lock);
    return state->run_cancels.count(id) > 0;
  }
};

// Ten pieces of five characters leave as two tokens of 25: the first 20 characters are still held
// back, and the fifth piece sends the batch. The final event repeats the whole text and the call
// itself returns null.
TEST_F(RunAgent, ChatModeStreamsTokensInBatchesAndEndsWithOneDone) {
  Script script = Script::stream_head();
  for (int i = 0; i < 10; ++i) script.send(sse_piece("abcd" + std::to_string(i)));
  script.send("data: [DONE]\n\n");
  provider.on("POST", "/v1/chat/completions", script);
  // The explicit json::array calls are needed: a braced list of pairs that start with a string
  // would become an object instead of a list of [role, content] or [mime, data] pairs.
  auto reply = call(app, "run_agent",
                    {{"args", args("a", {{"history", json::array({json::array({"assistant", "before"})})},
                                             {"images", json::array({json::array({"image/png", "AAA"})})}})}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_TRUE(reply.value.is_null());

  auto events = log.all();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].first, "agent-status");
  // Payloads are ordered_json, so comparing the dump pins the order of the keys as well as their
  // values.
  EXPECT_EQ(events[0].second.dump(), R"({"id":"a","status":"streaming","detail":"Running local-model…"})");
  EXPECT_EQ(events[1].second.dump(), R"({"id":"a","token":"abcd0abcd1abcd2abcd3abcd4"})");
  EXPECT_EQ(events[2].second.dump(), R"({"id":"a","token":"abcd5abcd6abcd7abcd8abcd9"})");
  EXPECT_EQ(events[3].first, "agent-done");
  EXPECT_EQ(events[3].second.dump(),
            R"({"id":"a","runId":"run-a","response":"abcd0abcd1abcd2abcd3abcd4abcd5abcd6abcd7abcd8abcd9",)"
            R"("aborted":false})");
  // The id must be free again by the time the call returns.
  EXPECT_FALSE(registered("a"));

  // Parsing into plain json sorts the keys, so the expected text has "content" before "role"
  // whatever order was sent. The order of the messages is kept: system, history, then the prompt
  // with its image as a data URL.
  auto sent = json::parse(provider.requests().at(0).body);
  EXPECT_EQ(sent["messages"].dump(),
            R"([{"content":"sys","role":"system"},{"content":"before","role":"assistant"},{"content":[{"text":)"
            R"("hello","type":"text"},{"image_url":{"url":"data:image/png;base64,AAA"},"type":"image_url"}],)"
            R"("role":"user"}])");
  // The default 0.15 is held as a 32-bit float; widened to a double it prints with these digits.
  EXPECT_EQ(sent["temperature"].dump(), "0.15000000596046448");
  EXPECT_EQ(sent["max_tokens"], 8192);
}

// The pieces add up to 15 characters, less than a batch in the test above, so nothing is sent
// until the end of the answer flushes them as one token.
TEST_F(RunAgent, AShortAnswerIsFlushedAsOnePieceWhenItEnds) {
  Script script = Script::stream_head();
  for (const char* piece : {"12345", "67890", "abcde"}) script.send(sse_piece(piece));
  provider.on("POST", "/v1/chat/completions", script);  // no [DONE]: the end of the body ends the answer
  ASSERT_TRUE(call(app, "run_agent", {{"args", args("b")}}).ok);
  auto tokens = log.named("agent-token");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0]["token"], "1234567890abcde");
  ASSERT_EQ(log.named("agent-done").size(), 1u);
}

// A failed run reports three times: as an error status, as a closing "agent-done" with an empty
// response, and as the error of the call. The status has to come before the done event.
TEST_F(RunAgent, AProviderErrorShowsAsStatusThenDoneAndFailsTheCall) {
  provider.on("POST", "/v1/chat/completions", Script::respond(500, "model crashed"));
  auto reply = call(app, "run_agent", {{"args", args("c")}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "LM Studio returned 500 Internal Server Error: model crashed");
  auto events = log.all();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].second.dump(),
            R"({"id":"c","status":"error","detail":"LM Studio returned 500 Internal Server Error: model crashed"})");
  EXPECT_EQ(events[2].second.dump(), R"({"id":"c","runId":"run-c","response":"","aborted":false})");
  EXPECT_FALSE(registered("c"));
}

TEST_F(RunAgent, ASecondRunWithTheSameIdIsRefusedUntilTheFirstHasEnded) {
  Script script = Script::stream_head();
  // The stall keeps the first run open until it is cancelled. "partial" is short enough to stay in
  // the batch, so no token event changes the count taken below.
  script.send(sse_piece("partial")).stall();
  provider.on("POST", "/v1/chat/completions", script);
  auto first = start(args("same"));
  ASSERT_TRUE(provider.wait_for_requests(1));
  size_t events_before = log.all().size();
  // The refusal goes by the id, while its message shows the name of the newcomer. A refused run
  // must emit nothing, or the page would mix its events with those of the run still going.
  auto second = call(app, "run_agent", {{"args", args("same", {{"name", "Other"}})}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error(), "Agent 'Other' is already running.");
  EXPECT_EQ(log.all().size(), events_before);

  ASSERT_TRUE(call(app, "cancel_agent", {{"id", "same"}}).ok);
  // Cancelling is a normal end, so the call succeeds. The done event marks it as aborted and
  // leaves out the text received so far.
  auto ended = first.get();
  EXPECT_TRUE(ended.ok) << ended.error();
  auto done = log.named("agent-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].dump(), R"({"id":"same","runId":"run-same","response":"","aborted":true})");

  // With the first run over, the same id is accepted again, this time with an answer that ends by
  // itself.
  provider.on("POST", "/v1/chat/completions", Script::stream_head().send(sse_piece("x")));
  EXPECT_TRUE(call(app, "run_agent", {{"args", args("same")}}).ok);
}

// Decoding comes before registration and before the first event, so bad arguments show up in the
// reply alone. A missing prompt and a missing "args" key give different texts behind the same
// prefix.
TEST_F(RunAgent, BadArgumentsAreRefusedBeforeRegistration) {
  json no_prompt = args("d");
  no_prompt.erase("prompt");
  auto reply = call(app, "run_agent", {{"args", no_prompt}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "invalid args `args` for command `run_agent`: missing field `prompt`");
  EXPECT_EQ(call(app, "run_agent", json::object()).error(),
            "invalid args `args` for command `run_agent`: command run_agent missing required key args");
  // What only the page's text shows: a field given twice, while an unknown key may repeat.
  const std::string fields = R"("name":"n","model":"m","systemPrompt":"","prompt":"p","provider":"lmstudio")";
  // Sends the request as raw text, since a json object can't hold one key twice and would lose the
  // repeat before the dispatcher saw it. In the second use the repeat comes from fields, which
  // already has a "prompt".
  auto twice = [&](const std::string& members) {
    return testing::call_text(app, R"({"kind":"invoke","cmd":"run_agent","args":{"args":{)" + members + "}}}");
  };
  EXPECT_EQ(twice(R"("id":"d",)" + fields + R"(,"id":"e")").error(),
            "invalid args `args` for command `run_agent`: duplicate field `id`");
  EXPECT_EQ(twice(R"("id":"d","prompt":"first",)" + fields).error(),
            "invalid args `args` for command `run_agent`: duplicate field `prompt`");
  EXPECT_TRUE(log.all().empty());
  EXPECT_FALSE(registered("d"));
  // The route is set up this late because the calls above must fail without a provider. The last
  // one runs through: "label" isn't a field of the record, so its repeat is ignored.
  provider.on("POST", "/v1/chat/completions", Script::stream_head().send(sse_piece("ok")));
  auto label_twice = twice(R"("id":"d","label":"x","label":"y",)" + fields);
  EXPECT_TRUE(label_twice.ok) << label_twice.error();
}

TEST_F(RunAgent, CancelAllStopsEveryRunAndCancellingUnknownIdsIsHarmless) {
  Script script = Script::stream_head();
  script.send(sse_piece("one")).stall();
  provider.on("POST", "/v1/chat/completions", script);
  // With no run registered, both cancel commands still succeed and return null.
  EXPECT_TRUE(call(app, "cancel_all").value.is_null());
  EXPECT_TRUE(call(app, "cancel_agent", {{"id", "nobody"}}).value.is_null());
  auto first = start(args("x"));
  auto second = start(args("y"));
  ASSERT_TRUE(provider.wait_for_requests(2));
  // Waiting for both requests and both statuses makes sure the two runs are registered. A cancel
  // that came too early would miss a run and leave it in its stalled answer.
  ASSERT_TRUE(log.wait_for("agent-status", "id", "x"));
  ASSERT_TRUE(log.wait_for("agent-status", "id", "y"));
  EXPECT_TRUE(call(app, "cancel_all").ok);
  // A repeat may find the runs already cancelled or gone and must succeed either way. The count
  // below shows that it adds no second "agent-done".
  EXPECT_TRUE(call(app, "cancel_all").ok);
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  auto done = log.named("agent-done");
  ASSERT_EQ(done.size(), 2u);
  for (const auto& event : done) EXPECT_TRUE(event["aborted"].get<bool>());
}

TEST_F(RunAgent, ARunWaitingForItsPermitCanBeCancelled) {
  App narrow;
  // A state with a single run permit, in an application of its own, so a second run has to queue
  // behind the first.
  narrow.states().manage(std::make_shared<AppState>(1, build_app_config()));
  EventLog narrow_log;
  narrow_log.attach(narrow);
  Script script = Script::stream_head();
  script.send(sse_piece("busy")).stall();
  provider.on("POST", "/v1/chat/completions", script);
  auto holder = std::async(std::launch::async, [&] { return call(narrow, "run_agent", {{"args", args("holder")}}); });
  // Once its request has arrived, the holder has the permit, so the next run is sure to wait.
  ASSERT_TRUE(provider.wait_for_requests(1));
  auto waiter = std::async(std::launch::async, [&] { return call(narrow, "run_agent", {{"args", args("waiter")}}); });
  auto state = narrow.states().get<AppState>();
  // Polls for up to 5 seconds (500 times 10 ms) until the waiter is registered, which happens
  // before it gets a permit. The lock sits in an inner block, because holding it through the sleep
  // would keep the run from registering.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard guard(state->run_cancels_lock);
      if (state->run_cancels.count("waiter")) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(call(narrow, "cancel_agent", {{"id", "waiter"}}).ok);
  EXPECT_TRUE(waiter.get().ok);
  ASSERT_TRUE(narrow_log.wait_for("agent-done", "id", "waiter"));
  // The holder is still stalled, so the first done event must be the waiter's.
  EXPECT_EQ(narrow_log.named("agent-done")[0].dump(), R"({"id":"waiter","runId":"run-waiter","response":"","aborted":true})");
  // The holder's answer doesn't end by itself; without this cancel, get() would keep waiting.
  ASSERT_TRUE(call(narrow, "cancel_agent", {{"id", "holder"}}).ok);
  EXPECT_TRUE(holder.get().ok);
}

TEST_F(RunAgent, RunsWaitingForThePermitStartInTheOrderTheyArrived) {
  App narrow;
  narrow.states().manage(std::make_shared<AppState>(1, build_app_config()));
  EventLog narrow_log;
  narrow_log.attach(narrow);
  Script script = Script::stream_head();
  script.send(sse_piece("busy")).stall();
  provider.on("POST", "/v1/chat/completions", script);
  auto holder = std::async(std::launch::async, [&] { return call(narrow, "run_agent", {{"args", args("holder")}}); });
  ASSERT_TRUE(provider.wait_for_requests(1));
  // Replaced after the holder's request has come in: the holder stays in the stalled answer, while
  // the queued runs get one that ends at once.
  provider.on("POST", "/v1/chat/completions", Script::stream_head().send(sse_piece("quick")));
  auto permits = narrow.states().get<AppState>()->run_permits;
  std::vector<std::future<Reply>> waiters;
  for (const char* id : {"w1", "w2", "w3", "w4"}) {
    const size_t queued = waiters.size() + 1;
    // The id is captured by value because the loop variable changes while the thread runs; the
    // rest outlives the futures and is taken by reference.
    waiters.push_back(std::async(std::launch::async, [&, id] { return call(narrow, "run_agent", {{"args", args(id)}}); }));
    // The next one starts only once this one is known to wait.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (permits->waiting() < queued && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // Stops the test if a run hasn't queued in time, since the order checked below would then mean
    // nothing.
    ASSERT_EQ(permits->waiting(), queued);
  }
  ASSERT_TRUE(call(narrow, "cancel_agent", {{"id", "holder"}}).ok);
  EXPECT_TRUE(holder.get().ok);
  for (auto& waiter : waiters) EXPECT_TRUE(waiter.get().ok);
  std::vector<std::string> started;
  // A run sends its streaming status after it gets the permit, and there is one permit, so the
  // order of the statuses is the order in which permits were handed out.
  for (const auto& status : narrow_log.named("agent-status")) started.push_back(status["id"]);
  EXPECT_EQ(started, (std::vector<std::string>{"holder", "w1", "w2", "w3", "w4"}));
}

// The record decodes well, so this failure is reported through events: an error status with advice
// for the user, then the done event. The call returns a shorter text, and no "streaming" status
// appears.
TEST_F(RunAgent, AgentModeWithoutAWorkspaceEndsClearly) {
  auto agent = call(app, "run_agent", {{"args", args("e", {{"agentMode", true}})}});
  EXPECT_FALSE(agent.ok);
  EXPECT_EQ(agent.error(), "invalid workspace");
  auto events = log.all();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second.dump(), R"({"id":"e","status":"error","detail":"Set a valid workspace folder for agent mode."})");
  EXPECT_EQ(events[1].second.dump(), R"({"id":"e","runId":"run-e","response":"","aborted":false})");
}

TEST_F(RunAgent, PerRunKeysWinUnlessBlankAndNeverAppearInEvents) {
  const std::string key = "sk-run-secret-42";
  // The provider repeats the key in its error body, so the key would reach the reply and the
  // events unless it is taken out on the way.
  provider.on("POST", "/v1/chat/completions", Script::respond(401, "invalid key " + key));
  auto reply = call(app, "run_agent", {{"args", args("g", {{"apiKeys", {{"lmstudio", key}}}})}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(provider.requests().back().header("Authorization"), "Bearer " + key);
  EXPECT_EQ(reply.error().find(key), std::string::npos) << reply.error();
  for (const auto& [event, payload] : log.all()) EXPECT_EQ(payload.dump().find(key), std::string::npos) << event;

  AppConfig config;
  config.openai_key = "configured";
  RunAgentArgs run;
  // Whitespace alone counts as no key and falls back to the configured one. A key with other
  // characters is used as given, with its outer spaces kept.
  run.api_keys = {{"openai", "  \t "}, {"groq", " spaced "}};
  EXPECT_EQ(run_api_key(run, config, ProviderKind::openai), "configured");
  EXPECT_EQ(run_api_key(run, config, ProviderKind::groq), " spaced ");
  // Neither the run nor the configuration has a key for this provider, so the result is empty.
  EXPECT_FALSE(run_api_key(run, config, ProviderKind::lmstudio));
}

// Pins the order of the sources: the run's own key, then the saved secret, then the configured
// key. The 401 makes the runs fail, but the recorded request still shows which key was sent.
TEST_F(RunAgent, AKeySavedInSettingsServesRunsWithoutTheirOwnKeyBeforeTheConfiguredOne) {
  ScopedEnv openai_url{"ZADORUZA_OPENAI_URL", provider.url("/v1/chat/completions")};
  provider.on("POST", "/v1/chat/completions", Script::respond(401, "no"));
  auto saved = call(app, "save_provider_secret", {{"provider", "openai"}, {"account", "default"}, {"secret", "sk-saved"}});
  ASSERT_TRUE(saved.ok) << saved.error();
  auto state = app.states().get<AppState>();
  {
    // The configuration is shared with running commands, so it is changed under its lock.
    std::lock_guard guard(state->config_lock);
    state->config.openai_key = "sk-configured";
  }
  struct Case {
    json api_keys;
    std::string sent;
  };
  // No key and a blank key both lead to the saved secret; a real key in the run wins over it.
  for (const auto& c : {Case{json::object(), "sk-saved"}, Case{{{"openai", " "}}, "sk-saved"},
                        Case{{{"openai", "sk-run"}}, "sk-run"}}) {
    auto reply = call(app, "run_agent", {{"args", args("k", {{"provider", "openai"}, {"apiKeys", c.api_keys}})}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(provider.requests().back().header("Authorization"), "Bearer " + c.sent) << c.api_keys.dump();
  }
  AppConfig config;
  config.openai_key = "sk-configured";
  // With the saved secret deleted, the same lookup falls through to the configured key.
  // run_api_key finds saved secrets by itself; they aren't part of the config passed in.
  ASSERT_TRUE(call(app, "delete_provider_secret", {{"provider", "openai"}, {"account", "default"}}).ok);
  EXPECT_EQ(run_api_key(RunAgentArgs{}, config, ProviderKind::openai), "sk-configured");
  // A secret under a local kind's name is never sent to a local runtime.
  ASSERT_TRUE(call(app, "save_provider_secret", {{"provider", "lmstudio"}, {"account", "default"}, {"secret", "x"}}).ok);
  EXPECT_FALSE(run_api_key(RunAgentArgs{}, config, ProviderKind::lmstudio));
}

}  // namespace
}  // namespace velto
