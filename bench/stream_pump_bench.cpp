// Streaming throughput and cancel latency.
//
// BM_PumpTokens: 100,000 small tokens in the chat-completions SSE format from a local fake
// server, through the HTTP client and the stream pump. items_per_second is tokens per second;
// CPU time per token is the reported CPU time divided by 100,000 (the server runs on another
// thread and is not counted).
//
// BM_CancelLatency/<phase>: a chat run through "run_agent" whose token is fired while the
// request is connecting (0), waiting for the response head (1) or mid-stream (2); the time
// measured is from the cancel to the "agent-done" event with aborted true.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "agent/run_agent.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "commands/command_table.hpp"
#include "base/env.hpp"
#include "fakes/fake_http_server.hpp"
#include "providers/openai.hpp"
#include "providers/stream_pump.hpp"

namespace {

using namespace std::chrono_literals;
using velto::fakes::FakeHttpServer;
using velto::fakes::Script;
using velto::fakes::UnansweredPort;

constexpr int kTokens = 100000;

std::string token_stream() {
  std::string body;
  body.reserve(kTokens * 64);
  for (int i = 0; i < kTokens; ++i) {
    body += "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"tok";
    body += std::to_string(i % 10);
    body += " \"}}]}\n\n";
  }
  body += "data: [DONE]\n\n";
  return body;
}

void BM_PumpTokens(benchmark::State& state) {
  FakeHttpServer server;
  Script script = Script::stream_head();
  script.send(token_stream());
  server.on("POST", "/v1/chat/completions", script);
  for (auto _ : state) {
    auto sent = velto::http::Client().send(velto::http::Request::post_json(server.url("/v1/chat/completions"), "{}"));
    if (!sent.response) {
      state.SkipWithError(sent.error.c_str());
      return;
    }
    size_t tokens = 0;
    bool done = false;
    velto::pump_stream(*sent.response, velto::LineRule::cloud_sse, velto::openai_event, [&](velto::StreamChunk chunk) {
      if (chunk.kind == velto::StreamChunk::Kind::token) ++tokens;
      if (chunk.kind == velto::StreamChunk::Kind::done) done = true;
    });
    if (tokens != kTokens || !done) state.SkipWithError("the stream did not arrive whole");
  }
  state.SetItemsProcessed(state.iterations() * kTokens);
}
BENCHMARK(BM_PumpTokens)->Unit(benchmark::kMillisecond);

struct DoneWatch {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  bool token = false;
  std::chrono::steady_clock::time_point at;
};

void BM_CancelLatency(benchmark::State& state) {
  const int phase = static_cast<int>(state.range(0));
  UnansweredPort connecting;
  FakeHttpServer server;
  server.on("POST", "/silent", Script::never_answer());
  Script stall = Script::stream_head();
  stall.send("data: {\"choices\":[{\"delta\":{\"content\":\"a piece long enough to be sent at once\"}}]}\n\n").stall();
  server.on("POST", "/stall", stall);
  const std::string urls[] = {connecting.url("/v1/chat/completions"), server.url("/silent"), server.url("/stall")};
  velto::env::set("ZADORUZA_LMSTUDIO_URL", urls[phase]);

  velto::App app;

  velto::install_commands(app);
  velto::register_managed_states(app);
  auto watch = std::make_shared<DoneWatch>();
  app.set_event_sink([watch](const std::string& event, const velto::ordered_json&) {
    std::lock_guard guard(watch->lock);
    if (event == "agent-token") watch->token = true;
    if (event == "agent-done") {
      watch->done = true;
      watch->at = std::chrono::steady_clock::now();
    }
    watch->changed.notify_all();
  });
  auto app_state = app.states().get<velto::AppState>();
  size_t requests_before = 0;
  for (auto _ : state) {
    {
      std::lock_guard guard(watch->lock);
      watch->done = watch->token = false;
    }
    velto::json args = {{"args",
                         {{"id", "bench"}, {"name", "bench"}, {"model", "m"}, {"systemPrompt", ""}, {"prompt", "p"},
                          {"provider", "lmstudio"}}}};
    std::promise<void> replied;
    velto::Invocation invocation;
    invocation.command = "run_agent";
    invocation.payload = args;
    invocation.resolve = [&replied](bool, const velto::ordered_json&) { replied.set_value(); };
    velto::dispatch(app, std::move(invocation));
    // Reach the phase: connecting needs only time; the others wait for the server or a token.
    if (phase == 0) std::this_thread::sleep_for(50ms);
    if (phase >= 1) server.wait_for_requests(++requests_before);
    if (phase == 2) {
      std::unique_lock guard(watch->lock);
      watch->changed.wait(guard, [&] { return watch->token; });
    }
    velto::CancelToken token;
    while (!token) {
      std::lock_guard guard(app_state->run_cancels_lock);
      auto found = app_state->run_cancels.find("bench");
      if (found != app_state->run_cancels.end()) token = found->second;
    }
    auto fired = std::chrono::steady_clock::now();
    token->cancel();
    {
      std::unique_lock guard(watch->lock);
      watch->changed.wait(guard, [&] { return watch->done; });
      state.SetIterationTime(std::chrono::duration<double>(watch->at - fired).count());
    }
    replied.get_future().wait();
  }
}
BENCHMARK(BM_CancelLatency)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
