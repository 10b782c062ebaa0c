// LAN server requests per second for the main script, against Python's static server
// (python3 -m http.server) serving the same folder. A new connection per request, as a
// browser's first load makes them; both bound to the loopback interface for the client.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <httplib.h>
#include <thread>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "commands/command_table.hpp"
#include "base/process.hpp"

namespace {

namespace fs = std::filesystem;
// Measures how many script fetches per second two HTTP servers sustain with 1 and with 8 client
// threads. Each benchmark starts its server over the same generated folder, waits until the script
// answers with 200, and hands the port to run_requests, so identical client code times both.
// Server startup stays outside the timed loop.
constexpr const char* kScriptPath = "/assets/main.js";

// The static initializer runs on the first call only, so both benchmarks get the same folder and
// the files are written once.
fs::path make_dist() {
  static fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "velto-lan-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer rather than a literal.
    fs::path dir = ::mkdtemp(pattern.data());
    fs::create_directories(dir / "dist" / "assets");
    std::ofstream(dir / "dist" / "index.html") << "<!doctype html><script type=module src=/assets/main.js></script>";
    std::ofstream script(dir / "dist" / "assets" / "main.js");
    // Lines run from 55 bytes (value0) to 61 (value5999), about 364 KB in all.
    for (int i = 0; i < 6000; ++i) script << "export const value" << i << " = " << i << "; // padding to a bundle's size\n";
    return dir;
  }();
  return root;
}

// Returns how many of count requests got a 200. A failed request yields an empty result and adds
// nothing. The client is built inside the loop so that no connection is carried over to the next
// request.
int fetch_many(int port, int count) {
  int ok = 0;
  for (int i = 0; i < count; ++i) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(false);
    auto response = client.Get(kScriptPath);
    ok += response && response->status == 200;
  }
  return ok;
}

void run_requests(benchmark::State& state, int port) {
  int threads = static_cast<int>(state.range(0));
  constexpr int kPerThread = 100;
  int64_t done = 0;
  for (auto _ : state) {
    std::vector<std::future<int>> workers;
    // The explicit async policy gives each worker its own thread; the default policy may defer the
    // call until get() and run the workers one after another. With 8 threads an iteration makes
    // 800 requests.
    for (int t = 0; t < threads; ++t) workers.push_back(std::async(std::launch::async, fetch_many, port, kPerThread));
    for (auto& worker : workers) done += worker.get();
  }
  state.SetItemsProcessed(done);
}

// A port nobody holds right now: bound, read back and released.
int free_port() {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(sock);
  return ntohs(address.sin_port);
}

// Polls up to 200 times with 25 ms pauses, so about 5 s of sleeping before it gives up. Fetching
// the script shows that the right folder is served, not just that the port is open.
bool wait_for_port(int port) {
  for (int i = 0; i < 200; ++i) {
    httplib::Client client("127.0.0.1", port);
    if (auto response = client.Get(kScriptPath); response && response->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

void BM_LanServer(benchmark::State& state) {
  velto::App app;
  velto::install_commands(app);
  velto::register_managed_states(app);
  auto lan = app.states().get<velto::LanServerState>();
  // This is the parent of dist, whereas the Python server below is given dist itself.
  lan->resource_folder = make_dist();
  std::promise<void> started;
  velto::Invocation invocation{"start_lan_server", velto::json{{"port", 0}}, "main",
                               [&](bool, const velto::ordered_json&) { started.set_value(); }};
  velto::dispatch(app, std::move(invocation));
  started.get_future().wait();
  // A missing port becomes 0, which skips the polling and reports the failure at once.
  int port = lan->bound_port.value_or(0);
  if (port == 0 || !wait_for_port(port)) {
    state.SkipWithError("the LAN server did not start");
    return;
  }
  run_requests(state, port);
  std::lock_guard guard(lan->lock);
  if (lan->shutdown) lan->shutdown->cancel();
}
BENCHMARK(BM_LanServer)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PythonHttpServer(benchmark::State& state) {
  int port = free_port();
  auto server = velto::process::spawn({.argv = {"python3", "-m", "http.server", std::to_string(port), "--bind",
                                                "127.0.0.1", "--directory", (make_dist() / "dist").string()},
                                       .out = velto::process::Stdio::null,
                                       .err = velto::process::Stdio::null});
  if (!server || !wait_for_port(port)) {
    state.SkipWithError("python3 -m http.server did not start");
    return;
  }
  run_requests(state, port);
  server->kill_group(SIGKILL);
  server->wait();
}
BENCHMARK(BM_PythonHttpServer)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
