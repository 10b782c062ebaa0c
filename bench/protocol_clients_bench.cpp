// The protocol clients against real servers from tests/protocol_servers (install them with
// scripts/setup.sh): one MCP tool call round trip through our client to a server written with
// the MCP SDK (bench/mcp_sdk_client_bench.mjs makes the same call with the SDK's own client),
// and one language-server definition from start to answer on a small TypeScript workspace.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/env.hpp"
#include "lsp/lsp_query.hpp"
#include "mcp/connect.hpp"
#include "mcp/tool_call.hpp"
#include "support/protocol_peers.hpp"

namespace fs = std::filesystem;

namespace {

// Times an MCP echo call over an already open connection, and a language-server definition query
// including its startup. Each benchmark skips itself if the servers are not installed, writes its
// input files into a fresh temporary folder, and removes that folder after the loop. A failed call
// or an unexpected answer ends the run with an error.
fs::path temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "velto-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// The temporary stream closes at the end of its statement, so the text is on disk before the
// caller goes on.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

void BM_McpToolCallRoundTrip(benchmark::State& state) {
  if (!velto::testing::protocol_servers_installed()) {
    state.SkipWithError("tests/protocol_servers is not installed");
    return;
  }
  fs::path folder = temp_folder();
  velto::json entry = {{"command", velto::testing::node_program()},
                       {"args", {(velto::testing::protocol_servers_folder() / "sdk_test_server.mjs").string()}}};
  write(folder / "mcp_servers.json", velto::json{{"mcpServers", {{"sdk", entry}}}}.dump());
  // Connecting happens before the loop, so the timing covers only the calls.
  auto connected = velto::connect_configured_servers(folder / "mcp_servers.json");
  if (!connected.errors.empty()) {
    state.SkipWithError(connected.errors[0].c_str());
    return;
  }
  std::shared_ptr<const velto::McpClientState> mcp = connected.state;
  velto::json arguments = {{"text", "round trip"}};
  for (auto _ : state) {
    auto outcome = velto::call_mcp_tool(mcp, "sdk", "echo", arguments);
    if (!outcome.ok) {
      state.SkipWithError(outcome.text.c_str());
      // Leaves the loop rather than the function, so the folder is still removed below.
      break;
    }
    benchmark::DoNotOptimize(outcome.text.size());
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_McpToolCallRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_LspDefinitionStartToAnswer(benchmark::State& state) {
  if (!velto::testing::protocol_servers_installed()) {
    state.SkipWithError("tests/protocol_servers is not installed");
    return;
  }
  fs::path root = temp_folder();
  write(root / "tsconfig.json", R"({"compilerOptions": {"strict": true, "module": "ES2020"}, "include": ["src"]})");
  write(root / "src/math.ts", "export function add(a: number, b: number): number {\n  return a + b;\n}\n");
  write(root / "src/main.ts", "import { add } from \"./math\";\nconsole.log(add(1, 2));\n");
  // Put in front, so a program in the test servers' folder is found before one of the same name
  // elsewhere on PATH.
  std::string path = velto::testing::protocol_servers_bin().string() + ":" + velto::env::get("PATH").value_or("/usr/bin:/bin");
  velto::env::set("PATH", path);
  velto::LspQuery query{root, "src/main.ts", 2, 13, std::nullopt, velto::LspOperation::definition};
  for (auto _ : state) {
    auto answer = velto::lsp_query(query);
    // In math.ts the name add follows the 16 characters of "export function ", hence 1:17. Only
    // the end is compared because the temporary root differs between runs.
    if (!answer || !answer->ends_with("/src/math.ts:1:17")) {
      state.SkipWithError(answer ? answer->c_str() : answer.error().c_str());
      break;
    }
  }
  fs::remove_all(root);
}
BENCHMARK(BM_LspDefinitionStartToAnswer)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
