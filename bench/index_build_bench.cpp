// Cold and warm builds of a 5,000-file code tree against a fake local runtime answering
// 768-dimension vectors. Each build runs in a child process of its own (this executable,
// started again), so its peak resident memory is the build's alone and the fake runtime's
// memory does not count. Reported per build: milliseconds (the benchmark's time), peak RSS,
// the cache file's size, and what was embedded or reused. "CacheReadOnly" loads the warm
// cache without building, for comparison with the warm build.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/process.hpp"
#include "fakes/fake_embedding_runtime.hpp"
#include "secondvelto/corpus_filters.hpp"
#include "secondvelto/index_builder.hpp"
#include "secondvelto/index_cache.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 5000;
constexpr size_t kDims = 768;
constexpr const char* kChildMode = "VELTO_INDEX_BENCH_CHILD";

long peak_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The child: one build (or one cache read) of the tree named by the environment, then a line
// "ms rss_kb embedded reused" on standard output.
int child_main(const std::string& mode) {
  const std::string root = std::getenv("VELTO_INDEX_BENCH_ROOT");
  const std::string cache = std::getenv("VELTO_INDEX_BENCH_CACHE");
  const std::string url = std::getenv("LOCAL_INFERENCE_URL");
  auto started = std::chrono::steady_clock::now();
  uint64_t embedded = 0, reused = 0;
  if (mode == "read") {
    auto loaded = velto::load_index_cache(cache, "nomic-embed-text");
    for (const auto& [path, file] : loaded.files) reused += file.chunks.size();
  } else {
    velto::CorpusBuildRequest request{url, root, "nomic-embed-text", cache, velto::is_indexable_code_file, {}, nullptr};
    auto built = velto::build_corpus_index(request);
    if (!built) {
      std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
      return 1;
    }
    embedded = built->stats.embedded;
    reused = built->stats.reused;
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::printf("%.3f %ld %llu %llu\n", ms, peak_rss_kb(), static_cast<unsigned long long>(embedded),
              static_cast<unsigned long long>(reused));
  std::fflush(stdout);
  return 0;
}

// Runs before main(): a child started by the benchmark does its one job and leaves.
[[maybe_unused]] const bool kChildRan = [] {
  if (const char* mode = std::getenv(kChildMode)) std::_Exit(child_main(mode));
  return false;
}();

std::string code_file(std::mt19937& rng, int n) {
  std::string text;
  size_t functions = 3 + rng() % 12;
  for (size_t f = 0; f < functions; ++f) {
    text += "pub fn item_" + std::to_string(n) + "_" + std::to_string(f) + "(x: u32) -> u32 {\n";
    size_t lines = 2 + rng() % 6;
    for (size_t l = 0; l < lines; ++l) text += "    let v" + std::to_string(l) + " = x * " + std::to_string(rng() % 1000) + ";\n";
    text += "    x + 1\n}\n\n";
  }
  return text;
}

struct Tree {
  fs::path root;
  fs::path cache;
  velto::fakes::FakeEmbeddingRuntime runtime{kDims};

  Tree() {
    root = fs::temp_directory_path() / ("velto-index-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    std::mt19937 rng(5);
    for (int i = 0; i < kFiles; ++i) {
      fs::path file = root / "src" / ("mod" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".rs");
      fs::create_directories(file.parent_path());
      std::ofstream(file) << code_file(rng, i);
    }
    cache = root.parent_path() / (root.filename().string() + "-cache.json");
  }
  ~Tree() {
    fs::remove_all(root);
    fs::remove(cache);
  }
};

Tree& tree() {
  static Tree made;
  return made;
}

struct ChildRun {
  double ms = 0;
  long rss_kb = 0;
  unsigned long long embedded = 0;
  unsigned long long reused = 0;
};

bool run_child(const std::string& mode, ChildRun& out) {
  Tree& t = tree();
  velto::process::SpawnOptions options;
  options.argv = {fs::read_symlink("/proc/self/exe").string()};
  options.env = {{kChildMode, mode},
                 {"VELTO_INDEX_BENCH_ROOT", t.root.string()},
                 {"VELTO_INDEX_BENCH_CACHE", t.cache.string()},
                 {"LOCAL_INFERENCE_URL", t.runtime.url()}};
  options.err = velto::process::Stdio::inherit;
  auto child = velto::process::spawn(options);
  if (!child) return false;
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(child->stdout_fd(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  if (!child->wait().success()) return false;
  return std::sscanf(text.c_str(), "%lf %ld %llu %llu", &out.ms, &out.rss_kb, &out.embedded, &out.reused) == 4;
}

void report(benchmark::State& state, const ChildRun& run) {
  std::error_code error;
  state.counters["peak_rss_MB"] = static_cast<double>(run.rss_kb) / 1024.0;
  state.counters["cache_MB"] = static_cast<double>(fs::file_size(tree().cache, error)) / (1024.0 * 1024.0);
  state.counters["embedded"] = static_cast<double>(run.embedded);
  state.counters["reused"] = static_cast<double>(run.reused);
}

void BM_ColdBuild(benchmark::State& state) {
  ChildRun run;
  for (auto _ : state) {
    fs::remove(tree().cache);
    if (!run_child("build", run)) {
      state.SkipWithError("the build failed");
      return;
    }
    state.SetIterationTime(run.ms / 1000.0);
  }
  report(state, run);
}

void BM_WarmBuild(benchmark::State& state) {
  ChildRun run;
  if (!fs::exists(tree().cache) && !run_child("build", run)) {
    state.SkipWithError("the first build failed");
    return;
  }
  for (auto _ : state) {
    if (!run_child("build", run)) {
      state.SkipWithError("the build failed");
      return;
    }
    state.SetIterationTime(run.ms / 1000.0);
  }
  report(state, run);
}

void BM_CacheReadOnly(benchmark::State& state) {
  ChildRun run;
  for (auto _ : state) {
    if (!run_child("read", run)) {
      state.SkipWithError("the read failed");
      return;
    }
    state.SetIterationTime(run.ms / 1000.0);
  }
  report(state, run);
}

}  // namespace

BENCHMARK(BM_ColdBuild)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmBuild)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheReadOnly)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
