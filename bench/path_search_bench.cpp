// Path search over generated trees of 1,000, 5,000 and 20,000 files, by name and by content,
// next to fd and rg asked the same question (case-insensitive fixed string, no ignore files,
// hidden files included). Our walk stops after 5,000 files by design; fd and rg walk all.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "base/process.hpp"
#include "runtime_bridge/path_search.hpp"

namespace fs = std::filesystem;

namespace {

// Source-like text: lines of words, one file in fifty mentions the needle in its content and
// one in a hundred in its name.
// Generated trees, removed when the benchmark ends.
struct Trees {
  std::map<int, fs::path> roots;
  ~Trees() {
    std::error_code ec;
    for (const auto& [files, root] : roots) fs::remove_all(root, ec);
  }
};

fs::path generated_tree(int files) {
  static Trees generated;
  auto& trees = generated.roots;
  if (auto found = trees.find(files); found != trees.end()) return found->second;
  std::string pattern = (fs::temp_directory_path() / "velto-bench-XXXXXX").string();
  fs::path root = ::mkdtemp(pattern.data());
  std::mt19937 rng(files);
  const char* words[] = {"alpha", "return", "value", "struct", "config", "render", "index", "state", "token", "path"};
  for (int i = 0; i < files; ++i) {
    fs::path folder = root / ("pkg" + std::to_string(i % 40)) / ("mod" + std::to_string(i % 7));
    fs::create_directories(folder);
    std::string name = (i % 100 == 0 ? "Needle_" : "file_") + std::to_string(i) + (i % 3 ? ".ts" : ".md");
    std::ofstream out(folder / name);
    for (int line = 0; line < 40; ++line) {
      for (int w = 0; w < 8; ++w) out << words[rng() % 10] << ' ';
      if (i % 50 == 7 && line == 30) out << "the NEEDLE sits here";
      out << '\n';
    }
  }
  trees[files] = root;
  return root;
}

void run_tool(benchmark::State& state, std::vector<std::string> argv) {
  for (auto _ : state) {
    auto out = velto::process::run({.argv = argv});
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->out.size());
  }
}

void BM_PathSearchNames(benchmark::State& state) {
  auto root = generated_tree(static_cast<int>(state.range(0))).string();
  for (auto _ : state) benchmark::DoNotOptimize(velto::path_search(root, "needle", 200, false, std::nullopt));
}

void BM_FdNames(benchmark::State& state) {
  auto root = generated_tree(static_cast<int>(state.range(0))).string();
  run_tool(state, {"fdfind", "-H", "-I", "-i", "-F", "-t", "f", "needle", root});
}

void BM_FdNamesOneThread(benchmark::State& state) {
  auto root = generated_tree(static_cast<int>(state.range(0))).string();
  run_tool(state, {"fdfind", "-j1", "-H", "-I", "-i", "-F", "-t", "f", "needle", root});
}

void BM_PathSearchContent(benchmark::State& state) {
  auto root = generated_tree(static_cast<int>(state.range(0))).string();
  for (auto _ : state) benchmark::DoNotOptimize(velto::path_search(root, "needle", 200, true, std::nullopt));
}

void BM_RgContent(benchmark::State& state) {
  auto root = generated_tree(static_cast<int>(state.range(0))).string();
  run_tool(state, {"rg", "-i", "-F", "-m1", "-n", "--no-ignore", "--hidden", "-j1", "needle", root});
}

void BM_RgContentParallel(benchmark::State& state) {
  auto root = generated_tree(static_cast<int>(state.range(0))).string();
  run_tool(state, {"rg", "-i", "-F", "-m1", "-n", "--no-ignore", "--hidden", "needle", root});
}

}  // namespace

BENCHMARK(BM_PathSearchNames)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FdNames)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FdNamesOneThread)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathSearchContent)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgContent)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgContentParallel)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
