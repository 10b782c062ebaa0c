// Terminal throughput in the core: a pane's program writing 100 MB as fast as it can,
//  - read from the pseudo-terminal directly (the rate the kernel allows: the ceiling),
//  - carried through a pane to the event sink (decoding, batching, events), and
//  - the same with each event made into the record a window receives, as the shell does.
// Two floods: one long line (no line breaks for the terminal to translate) and log lines
// (each line feed becomes CR LF in the terminal, which costs the kernel too).
// Reports bytes per second and the CPU this process spent per byte.
// The rate into a real window is measured by bench/terminal_window_bench.mjs.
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
#include "webui/bridge_protocol.hpp"

namespace {

const char* const kFloods[] = {
    "head -c 100000000 /dev/zero | tr '\\0' a",
    "yes 'a line of a verbose build log, the kind a compiler prints by the thousand' | head -c 100000000",
};
const char* const kFloodNames[] = {"one_line", "log_lines"};

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void report(benchmark::State& state, size_t bytes, double cpu) {
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["cpu_ns_per_byte"] = bytes == 0 ? 0 : cpu * 1e9 / static_cast<double>(bytes);
  state.SetLabel(kFloodNames[state.range(0)]);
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

// The pane's program until its "term-exit"; `encode` also makes each event's record for the windows.
void run_pane(benchmark::State& state, bool encode) {
  velto::App app;
  velto::install_commands(app);
  velto::register_managed_states(app);
  std::mutex lock;
  std::condition_variable ended;
  size_t bytes = 0;
  size_t events = 0;
  bool exited = false;
  app.set_event_sink([&](const std::string& event, const velto::ordered_json& payload) {
    if (encode) {
      std::string record = velto::webui::event_record(event, payload);
      benchmark::DoNotOptimize(record);
    }
    std::lock_guard guard(lock);
    if (event == "term-output") {
      bytes += payload["data"].get_ref<const std::string&>().size();
      ++events;
    }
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
           {{"paneId", "bench"}, {"cli", "/bin/sh"}, {"args", {"-c", kFloods[state.range(0)]}}, {"env", velto::json::object()}});
    std::unique_lock guard(lock);
    ended.wait(guard, [&] { return exited; });
    cpu += cpu_seconds() - cpu_before;
    total += bytes;
  }
  report(state, total, cpu);
  state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kAvgIterations);
}

void BM_PtyReadDirectly(benchmark::State& state) {
  double cpu = 0;
  size_t total = 0;
  std::string buffer(64 * 1024, '\0');
  for (auto _ : state) {
    double cpu_before = cpu_seconds();
    velto::platform::PtyCommand command{
        .program = "/bin/sh", .argv = {"sh", "-c", kFloods[state.range(0)]}, .env = velto::env::snapshot()};
    auto spawned = velto::platform::pty_spawn(command);
    if (spawned.error) {
      state.SkipWithError(spawned.error->cause.c_str());
      return;
    }
    pollfd p{spawned.process->master_fd(), POLLIN, 0};
    for (;;) {
      ssize_t n = ::read(p.fd, buffer.data(), buffer.size());
      if (n > 0) {
        total += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        ::poll(&p, 1, -1);
      } else {
        break;  // EIO: the program and its pipeline are gone
      }
    }
    spawned.process->wait();
    cpu += cpu_seconds() - cpu_before;
  }
  report(state, total, cpu);
}
BENCHMARK(BM_PtyReadDirectly)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PaneToEventSink(benchmark::State& state) { run_pane(state, false); }
BENCHMARK(BM_PaneToEventSink)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PaneToWindowScripts(benchmark::State& state) { run_pane(state, true); }
BENCHMARK(BM_PaneToWindowScripts)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
