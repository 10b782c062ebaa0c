// The agent loop's own cost and how fast a cancel ends an agent-mode run.
//
// BM_LoopStepOverhead: one agent loop of 20 steps, each a model turn from a local fake of the
// native runtime answering one cheap `list_dir` call, in a real git repository, with the
// companion service down. The counters split the run: "step_total_us" is the wall time per
// step, "model_us" and "tool_us" the time of a bare request to the same fake and of one
// `list_dir` through the executor, and "overhead_us" what is left per step (the loop's
// bookkeeping, events, guards, transcript, checkpoint and companion attempts).
//
// BM_CancelToDone/<phase>: an agent-mode run through "run_agent" cancelled while the model
// streams (0), while a tool's command runs (1) and while the run waits for a permit (2); the
// time measured is from the cancel to the run's "agent-done".
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "agent/agent_loop.hpp"
#include "agent/swarm.hpp"
#include "agent/tool_executor.hpp"
#include "app/app_state.hpp"
#include "base/env.hpp"
#include "base/process.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/test_env.hpp"

namespace {

using namespace std::chrono_literals;
using velto::json;
using velto::fakes::FakeHttpServer;
using velto::fakes::Script;
using Clock = std::chrono::steady_clock;

Script native_call(const std::string& name, const json& arguments) {
  json line = {{"message", {{"role", "assistant"}, {"content", ""},
                            {"tool_calls", json::array({{{"function", {{"name", name}, {"arguments", arguments}}}}})}}},
               {"done", true}};
  Script script = Script::stream_head("application/x-ndjson");
  script.send(line.dump() + "\n");
  return script;
}

void git(const std::filesystem::path& root, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", root.string()});
  (void)velto::process::run({.argv = args});
}

std::filesystem::path make_repository(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  git(root, {"init", "-q"});
  velto::testing::write_text(root / "a.txt", "text\n");
  git(root, {"-c", "user.email=b@example.invalid", "-c", "user.name=B", "add", "-A"});
  git(root, {"-c", "user.email=b@example.invalid", "-c", "user.name=B", "commit", "-q", "-m", "init"});
  return root;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void BM_LoopStepOverhead(benchmark::State& state) {
  velto::testing::TempHome home;
  velto::testing::ScopedEnv companion("VELTO_SERVICES_PORT", "1");
  auto workspace = make_repository(home.root() / "ws");
  FakeHttpServer model;
  model.on("POST", "/api/chat", native_call("list_dir", json::object()));
  velto::App app;

  // The parts that are not the loop's: a bare model request and one list_dir.
  Clock::duration model_time{};
  Clock::duration tool_time{};
  constexpr int kSamples = 20;
  for (int i = 0; i < kSamples; ++i) {
    auto begun = Clock::now();
    auto sent = velto::http::Client().send(velto::http::Request::post_json(model.url("/api/chat"), "{}"));
    if (sent.response) (void)sent.response->read_text(1024 * 1024);
    model_time += Clock::now() - begun;
    velto::ToolContext context{workspace, "bench", "m", app};
    begun = Clock::now();
    (void)velto::execute_tool_call(context, {"c", "list_dir", std::nullopt, json::object()});
    tool_time += Clock::now() - begun;
  }

  double step_total = 0;
  int runs = 0;
  for (auto _ : state) {
    velto::AgentLoopArgs args;
    args.app = &app;
    args.id = "bench-" + std::to_string(runs);
    args.model = "m";
    args.chat_url = model.url();
    args.prompt = "list";
    args.workspace = workspace.string();
    args.budget = std::make_shared<velto::SwarmBudget>(1);
    args.cancel = velto::CancellationToken::make();
    auto begun = Clock::now();
    auto end = velto::agent_loop(args);
    step_total += micros(Clock::now() - begun) / velto::kAgentStepLimit;
    ++runs;
    if (!end) state.SkipWithError(end.error().c_str());
  }
  double model_us = micros(model_time) / kSamples;
  double tool_us = micros(tool_time) / kSamples;
  state.counters["step_total_us"] = step_total / runs;
  state.counters["model_us"] = model_us;
  state.counters["tool_us"] = tool_us;
  state.counters["overhead_us"] = step_total / runs - model_us - tool_us;
}
BENCHMARK(BM_LoopStepOverhead)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Records when each run's "agent-done" arrives.
class DoneClock {
 public:
  explicit DoneClock(velto::App& app) {
    app.set_event_sink([this](const std::string& event, const velto::ordered_json& payload) {
      std::lock_guard guard(lock_);
      std::string id = payload.value("id", "");
      if (event == "agent-done") done_[id] = Clock::now();
      if (event == "agent-token") tokens_[id] += payload.value("token", "");
      changed_.notify_all();
    });
  }
  bool wait_token(const std::string& id, const std::string& piece) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 30s, [&] { return tokens_[id].find(piece) != std::string::npos; });
  }
  std::optional<Clock::time_point> done(const std::string& id) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, 30s, [&] { return done_.count(id) > 0; });
    auto found = done_.find(id);
    if (found == done_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Clock::time_point> done_;
  std::map<std::string, std::string> tokens_;
};

bool registered(velto::AppState& state, const std::string& id) {
  std::lock_guard guard(state.run_cancels_lock);
  return state.run_cancels.count(id) > 0;
}

void BM_CancelToDone(benchmark::State& state) {
  const int phase = static_cast<int>(state.range(0));
  velto::testing::TempHome home;
  velto::testing::ScopedEnv companion("VELTO_SERVICES_PORT", "1");
  velto::testing::ScopedEnv permits("ZADORUZA_MAX_CONCURRENCY", "1");
  auto workspace = make_repository(home.root() / "ws");
  FakeHttpServer model;
  Script streaming = Script::stream_head("application/x-ndjson");
  streaming.send(R"({"message":{"content":"thinking "}})" "\n").stall();
  if (phase == 1) {
    model.on("POST", "/api/chat", native_call("run_command", {{"command", "sleep 30"}}));
  } else {
    model.on("POST", "/api/chat", streaming);
  }
  velto::App app;
  velto::register_managed_states(app);
  DoneClock clock(app);
  auto shared = app.states().get<velto::AppState>();
  {
    std::lock_guard guard(shared->config_lock);
    shared->config.local_base_url = model.url();
  }
  auto run_args = [&](const std::string& id) {
    return json{{"args",
                 {{"id", id}, {"name", id}, {"model", "m"}, {"systemPrompt", ""}, {"prompt", "go"},
                  {"agentMode", true}, {"workspace", workspace.string()}}}};
  };
  int n = 0;
  for (auto _ : state) {
    const std::string id = "run-" + std::to_string(n);
    const std::string holder = "holder-" + std::to_string(n++);
    std::future<velto::testing::Reply> held;
    if (phase == 2) {
      held = std::async(std::launch::async, [&] { return velto::testing::call(app, "run_agent", run_args(holder)); });
      clock.wait_token(holder, "thinking");
    }
    auto running = std::async(std::launch::async, [&] { return velto::testing::call(app, "run_agent", run_args(id)); });
    if (phase == 0) clock.wait_token(id, "thinking");
    if (phase == 1) {
      clock.wait_token(id, "\U0001F527 run_command");
      std::this_thread::sleep_for(50ms);  // the command has started
    }
    if (phase == 2) {
      while (!registered(*shared, id)) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(20ms);  // the run is waiting for the permit
    }
    auto begun = Clock::now();
    (void)velto::testing::call(app, "cancel_agent", {{"id", id}});
    auto done = clock.done(id);
    running.get();
    if (!done) {
      state.SkipWithError("no agent-done");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*done - begun).count());
    if (phase == 2) {
      (void)velto::testing::call(app, "cancel_agent", {{"id", holder}});
      held.get();
    }
  }
}
BENCHMARK(BM_CancelToDone)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
