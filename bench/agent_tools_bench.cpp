// The agent's tools at work: grep over a 5,000-file tree next to ripgrep asked the same
// (literal, case-insensitive, one thread, no ignore files, hidden files searched; rg's time
// includes starting it), apply_patch with 100 hunks on a 10,000-line file, and the cost of
// run_command against a bare fork/exec of the same command.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "agent/command_tools.hpp"
#include "agent/tool_executor.hpp"
#include "agent/unified_diff.hpp"
#include "app/app.hpp"
#include "base/process.hpp"

namespace fs = std::filesystem;

namespace {

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "velto-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// 5,000 source-like files of 40 lines in nested folders; one file in a hundred mentions the
// needle, so both searches read the whole tree (50 matches, below grep's limit of 100).
const fs::path& grep_tree() {
  static TempFolder tree;
  static bool made = false;
  if (!made) {
    std::mt19937 rng(5000);
    const char* words[] = {"alpha", "return", "value", "struct", "config", "render", "index", "state", "token", "path"};
    for (int i = 0; i < 5000; ++i) {
      fs::path folder = tree.path / ("pkg" + std::to_string(i % 40)) / ("mod" + std::to_string(i % 7));
      fs::create_directories(folder);
      std::ofstream out(folder / ("file_" + std::to_string(i) + (i % 3 ? ".ts" : ".md")));
      for (int line = 0; line < 40; ++line) {
        for (int w = 0; w < 8; ++w) out << words[rng() % 10] << ' ';
        if (i % 100 == 7 && line == 30) out << "the NEEDLE sits here";
        out << '\n';
      }
    }
    made = true;
  }
  return tree.path;
}

velto::ToolContext context_for(velto::App& app, const fs::path& workspace) {
  return velto::ToolContext{.workspace = workspace, .agent_id = "bench", .app = app};
}

void BM_Grep5000Files(benchmark::State& state) {
  velto::App app;
  auto context = context_for(app, grep_tree());
  velto::ToolCall call{"c", "grep", std::nullopt, {{"pattern", "needle"}}};
  for (auto _ : state) benchmark::DoNotOptimize(velto::execute_tool_call(context, call));
}

void BM_Ripgrep5000Files(benchmark::State& state) {
  std::vector<std::string> argv = {"rg", "-i", "-F", "-n", "-j1", "--no-ignore", "--hidden", "needle",
                                   grep_tree().string()};
  for (auto _ : state) {
    auto out = velto::process::run({.argv = argv});
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->out.size());
  }
}

// A 10,000-line file and a diff that changes one line in each of 100 places, written the
// way a model does: three lines of context, headers naming the old positions.
struct PatchCase {
  std::string text;
  std::string patch;
};

const PatchCase& patch_case() {
  static PatchCase made = [] {
    PatchCase c;
    for (int i = 1; i <= 10000; ++i) c.text += "    let value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
    c.patch = "--- a/big.rs\n+++ b/big.rs\n";
    for (int h = 0; h < 100; ++h) {
      int changed = 50 + h * 100;  // 1-based line that changes
      c.patch += "@@ -" + std::to_string(changed - 3) + ",7 +" + std::to_string(changed - 3) + ",7 @@\n";
      for (int line = changed - 3; line <= changed + 3; ++line) {
        std::string body = "    let value_" + std::to_string(line) + " = compute(" + std::to_string(line) + ");";
        if (line == changed) {
          c.patch += "-" + body + "\n+" + "    let value_" + std::to_string(line) + " = compute_fast(" +
                     std::to_string(line) + ");\n";
        } else {
          c.patch += " " + body + "\n";
        }
      }
    }
    return c;
  }();
  return made;
}

void BM_ApplyPatchInMemory(benchmark::State& state) {
  const auto& c = patch_case();
  for (auto _ : state) {
    auto diff = velto::parse_unified_diff(c.patch);
    auto outcome = velto::apply_unified_diff(c.text, *diff);
    if (!outcome.applied) state.SkipWithError("patch did not apply");
    benchmark::DoNotOptimize(outcome.text.size());
  }
}

void BM_ApplyPatchTool(benchmark::State& state) {
  const auto& c = patch_case();
  TempFolder workspace;
  velto::App app;
  auto context = context_for(app, workspace.path);
  velto::ToolCall call{"c", "apply_patch", std::nullopt, {{"path", "big.rs"}, {"patch", c.patch}}};
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(workspace.path / "big.rs", std::ios::binary) << c.text;
    state.ResumeTiming();
    std::string result = velto::execute_tool_call(context, call);
    if (result != "[ok] applied patch to big.rs") state.SkipWithError(result.c_str());
  }
}

void BM_RunCommandTool(benchmark::State& state) {
  TempFolder workspace;
  velto::App app;
  auto context = context_for(app, workspace.path);
  velto::ToolCall call{"c", "run_command", std::nullopt, {{"command", "true"}}};
  for (auto _ : state) {
    std::string result = velto::execute_tool_call(context, call);
    if (result != "\n[exit 0]") state.SkipWithError(result.c_str());
  }
}

// The same command started and reaped with nothing else: fork, exec, wait.
void BM_BareForkExec(benchmark::State& state) {
  TempFolder workspace;
  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(workspace.path.c_str()) != 0) ::_exit(127);
      ::execl("/bin/sh", "sh", "-c", "true", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}

}  // namespace

BENCHMARK(BM_Grep5000Files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ripgrep5000Files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyPatchInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyPatchTool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunCommandTool)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareForkExec)->Unit(benchmark::kMicrosecond);
