// Weight download throughput against a fake hub serving 200 MB on 127.0.0.1: the body is
// hashed and written chunk by chunk, so the client's peak memory must stay flat. The hub
// runs in a child process so its copy of the body does not count against the client.
// For comparison: SHA-256 of the same bytes in memory, and `sha256sum` over the file.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/process.hpp"
#include "base/sha256.hpp"
#include "fakes/fake_http_server.hpp"
#include "weights_bootstrap/download.hpp"
#include "weights_bootstrap/manifest.hpp"

namespace {

namespace fs = std::filesystem;
// Compares downloading a 200 MiB body into a local store with hashing the same bytes by sha256sum
// and in memory. hub() forks a child that serves generated bytes and sends its URL and digest back
// through a pipe; the download benchmark puts both into the manifest. The benchmarks depend on
// their order: the first leaves the file that the second reads, and the third deletes the store.
constexpr size_t kBytes = 200u * 1024 * 1024;

// The fixed starting value makes the output repeatable, so the parent can rebuild the bytes whose
// digest the child sent. It must not be zero, since shifts and xors would keep it zero. A size
// that is not a multiple of 8 leaves its last bytes zero.
std::string noise(size_t size) {
  std::string out(size, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&out[i], &x, 8);
  }
  return out;
}

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel's high-water mark for resident memory, in KiB; stol skips the padding and stops
    // at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

struct Hub {
  pid_t pid = -1;
  std::string url;
  std::string digest;
  ~Hub() {
    // The check matters because kill with -1 would signal every process this user may signal.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Forked while this process has no other thread; the child serves until it is killed.
Hub& hub() {
  static Hub started = [] {
    Hub h;
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    h.pid = ::fork();
    if (h.pid == 0) {
      ::close(fds[0]);
      std::string body = noise(kBytes);
      std::string digest = velto::sha256_hex(body);
      velto::fakes::FakeHttpServer server;
      server.on("GET", "/weights.gguf", velto::fakes::Script::respond(200, body));
      // Sent only once the route is registered, so the parent cannot ask for the file too early.
      std::string line = server.url("/weights.gguf") + " " + digest + "\n";
      if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(1);
      ::close(fds[1]);
      // The child must not return from here, or it would go on to run the benchmarks itself.
      for (;;) ::pause();
    }
    ::close(fds[1]);
    // Blocks until the child has generated and hashed the body. The parent's write end is already
    // closed, so a child that dies ends the loop instead of hanging it.
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    h.url = line.substr(0, line.find(' '));
    h.digest = line.substr(line.find(' ') + 1);
    return h;
  }();
  return started;
}

fs::path store() {
  static fs::path made = [] {
    std::string pattern = (fs::current_path() / "weights-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return made;
}

fs::path downloaded() { return store() / "blobs" / ("sha256-" + hub().digest + ".gguf"); }

void BM_WeightsDownload200MB(benchmark::State& state) {
  Hub& h = hub();
  nlohmann::json manifest = nlohmann::json::parse(velto::weights::compiled_manifest_text());
  manifest["artifacts"]["quarnex-pico"]["sha256"] = h.digest;
  manifest["artifacts"]["quarnex-pico"]["download_urls"] = {h.url};
  velto::weights::set_manifest_for_testing(manifest.dump());
  // The mark never falls, so only growth past this point counts: from 40960 to 46080 KiB is
  // reported as 5 MiB.
  long before = peak_rss_kib();
  for (auto _ : state) {
    state.PauseTiming();
    // Removes the previous iteration's file outside the timing; on the first pass there is nothing
    // to remove, which is no error.
    fs::remove(downloaded());
    state.ResumeTiming();
    auto fetched = velto::weights::fetch_weights(store(), "quarnex-pico");
    if (!fetched || fetched->bytes != kBytes) state.SkipWithError(fetched ? "short download" : fetched.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(kBytes) * state.iterations());
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
  velto::weights::set_manifest_for_testing(std::nullopt);
}
BENCHMARK(BM_WeightsDownload200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Sha256sumOverTheFile(benchmark::State& state) {
  velto::process::SpawnOptions options;
  options.argv = {"sha256sum", downloaded().string()};
  for (auto _ : state) {
    auto ran = velto::process::run(options);
    // sha256sum prints 64 hex digits followed by the file name.
    if (!ran || ran->out.substr(0, 64) != hub().digest) state.SkipWithError("sha256sum disagrees");
  }
  state.SetBytesProcessed(static_cast<int64_t>(kBytes) * state.iterations());
}
BENCHMARK(BM_Sha256sumOverTheFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Sha256InMemory(benchmark::State& state) {
  std::string body = noise(kBytes);
  for (auto _ : state) {
    velto::Sha256 hash;
    // Feeds 16 KiB pieces, 12800 of them for the whole body.
    for (size_t at = 0; at < body.size(); at += 16384) hash.update(std::string_view(body).substr(at, 16384));
    if (hash.hex_digest() != hub().digest) state.SkipWithError("digest differs");
  }
  state.SetBytesProcessed(static_cast<int64_t>(kBytes) * state.iterations());
  fs::remove_all(store());
}
BENCHMARK(BM_Sha256InMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
