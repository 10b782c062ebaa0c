// Terminal throughput: a pane's program writing 200 MB as fast as it can, carried to the
// event sink (one event per 8 KiB read), compared with reading the same pseudo-terminal
// directly. Reports MB/s and this process's CPU seconds per run.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "commands/command_table.hpp"
#include "base/env.hpp"
#include "platform/pty.hpp"

namespace {

constexpr const char* kCommand = "yes | head -c 200M";

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void invoke(velto::App& app, const std::string& name, const velto::json& args) {
  std::promise<void> done;
  velto::Invocation invocation;
  invocation.command = name;
  invocation.payload = args;
  invocation.resolve = [&](bool, const velto::ordered_json&) { done.set_value(); };
  velto::dispatch(app, std::move(invocation));
  done.get_future().wait();
}

void BM_PaneToEventSink(benchmark::State& state) {
  velto::App app;
  velto::install_commands(app);
  velto::register_managed_states(app);
  std::mutex lock;
  std::condition_variable ended;
  size_t bytes = 0;
  bool exited = false;
  app.set_event_sink([&](const std::string& event, const velto::ordered_json& payload) {
    std::lock_guard guard(lock);
    if (event == "term-output") bytes += payload["data"].get_ref<const std::string&>().size();
    if (event == "term-exit") {
      exited = true;
      ended.notify_all();
    }
  });
  double cpu = 0;
  size_t total = 0;
  for (auto _ : state) {
    {
      std::lock_guard guard(lock);
      bytes = 0;
      exited = false;
    }
    double cpu_before = cpu_seconds();
    invoke(app, "term_spawn",
           {{"paneId", "bench"}, {"cli", "/bin/sh"}, {"args", {"-c", kCommand}}, {"env", velto::json::object()}});
    std::unique_lock guard(lock);
    ended.wait(guard, [&] { return exited; });
    cpu += cpu_seconds() - cpu_before;
    total += bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PaneToEventSink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PtyReadDirectly(benchmark::State& state) {
  double cpu = 0;
  size_t total = 0;
  for (auto _ : state) {
    double cpu_before = cpu_seconds();
    velto::platform::PtyCommand command{.program = "/bin/sh", .argv = {"sh", "-c", kCommand}, .env = velto::env::snapshot()};
    auto spawned = velto::platform::pty_spawn(command);
    if (spawned.error) {
      state.SkipWithError(spawned.error->cause.c_str());
      return;
    }
    char buffer[8192];
    pollfd p{spawned.process->master_fd(), POLLIN, 0};
    for (;;) {
      ::poll(&p, 1, -1);
      ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n > 0) {
        total += static_cast<size_t>(n);
      } else if (n == 0 || errno != EAGAIN) {
        break;
      }
    }
    spawned.process->wait();
    cpu += cpu_seconds() - cpu_before;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PtyReadDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
