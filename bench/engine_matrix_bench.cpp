// The engine matrix over a 25 MB journal, next to the floor (reading the file and parsing
// every line, no tally) and to the same fold written in Python.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/process.hpp"
#include "base/records.hpp"
#include "runtime_bridge/engine_telemetry.hpp"

namespace fs = std::filesystem;

namespace {

// The folder of the generated journal, removed when the benchmark ends.
struct Scratch {
  // Stays empty until journal() has made the folder; the destructor then has nothing to remove.
  fs::path folder;
  ~Scratch() {
    // The error_code form reports a failed removal without throwing, which matters in a
    // destructor.
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
};

// Writes the journal on the first call and returns the same path afterwards. The benchmarks call
// it before their loops, so generating the file is not timed.
fs::path journal() {
  static Scratch scratch;
  static fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "velto-bench-journal-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    fs::path folder = ::mkdtemp(pattern.data());
    scratch.folder = folder;
    fs::path file = folder / "engine_events.jsonl";
    std::ofstream out(file, std::ios::binary);
    std::mt19937 rng(7);
    const char* outcomes[] = {"success", "failure", "skipped"};
    // The last stage is empty, so about a quarter of the events leave the engine's latest stage as
    // it was in the Python fold.
    const char* stages[] = {"plan", "apply", "verify", ""};
    size_t written = 0;
    // The size is tested before each line, so the file ends with a whole line and passes
    // 25,000,000 bytes by less than one line's length.
    for (int i = 0; written < 25'000'000; ++i) {
      std::string line = R"({"payload":{"engineId":"engine-)" + std::to_string(rng() % 40) + R"(","outcome":")" +
                         outcomes[rng() % 3] + R"(","stage":")" + stages[rng() % 4] + R"(","useCase":"case-)" +
                         std::to_string(rng() % 9) + R"(","latencyMs":)" + std::to_string(rng() % 5000) +
                         R"(},"recordedAt":"2026-01-01T00:00:00.123+00:00","schema":"zadoruza.engine_event.v1"})" "\n";
      out << line;
      written += line.size();
    }
    // The stream closes as the lambda returns, which flushes the last lines before a benchmark
    // opens the file.
    return file;
  }();
  return path;
}

void BM_EngineMatrix(benchmark::State& state) {
  auto path = journal();
  for (auto _ : state) {
    auto matrix = velto::engine_matrix_of(path);
    if (!matrix) state.SkipWithError(matrix.error().c_str());
    benchmark::DoNotOptimize(matrix);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(path)));
}

void BM_ReadAndParseOnly(benchmark::State& state) {
  auto path = journal();
  for (auto _ : state) {
    // The file is read again in each iteration, because reading is part of the floor being
    // measured.
    auto text = velto::read_file(path);
    velto::JsonLines lines(*text);
    size_t n = 0;
    while (lines.next_json_line()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(path)));
}

void BM_PythonFold(benchmark::State& state) {
  auto path = journal();
  // Keeps a list per engine: events, successes, failures, the first three use cases (repeats
  // included) and the last non-empty stage. One success followed by one failure gives 2, 1, 1. The
  // empty piece after the final newline fails to parse and is skipped.
  const char* script = R"PY(
import json, sys
tallies = {}
for line in open(sys.argv[1], encoding="utf-8").read().split("\n"):
    try:
        event = json.loads(line)
    except ValueError:
        continue
    src = event.get("payload", event) if isinstance(event, dict) else event
    src = src if isinstance(src, dict) else {}
    eid = src.get("engineId", src.get("engine_id"))
    t = tallies.setdefault(eid if isinstance(eid, str) else "unknown", [0, 0, 0, [], ""])
    t[0] += 1
    o = src.get("outcome")
    t[1] += o == "success"
    t[2] += o == "failure"
    uc = src.get("useCase", src.get("use_case"))
    if isinstance(uc, str) and uc and len(t[3]) < 3: t[3].append(uc)
    st = src.get("stage")
    if isinstance(st, str) and st: t[4] = st
print(json.dumps(sorted(tallies.items())))
)PY";
  for (auto _ : state) {
    // With -c, the path arrives as sys.argv[1]. The time includes starting the interpreter and
    // importing its modules.
    auto out = velto::process::run({.argv = {"python3", "-c", script, path.string()}});
    if (!out || !out->status.success()) state.SkipWithError("python3 failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(path)));
}

}  // namespace

BENCHMARK(BM_EngineMatrix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonFold)->Unit(benchmark::kMillisecond);
