// The per-request cost of the asset scheme and of decoding one bridge message.
#include <benchmark/benchmark.h>

#include "webui/app_context.hpp"
#include "webui/asset_pack.hpp"
#include "webui/bridge_protocol.hpp"

namespace {

// Times the serving of two brotli-compressed assets and the decoding of one invoke message. The
// page and script are built and compressed once, on the first use of table(), and both serving
// benchmarks then read that one shared context.
struct Table {
  std::string page = "<!doctype html><html><body><div id=app></div></body></html>";
  std::string script;
  std::string page_stream, script_stream;
  std::vector<velto::webui::EmbeddedAsset> entries;
  velto::webui::AppContext context;

  Table() {
    // Line i is 23 characters plus i written twice, so value7 takes 25 bytes and the 40,000 lines
    // come to 1,297,780 bytes.
    for (int i = 0; i < 40000; ++i) script += "export const value" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    page_stream = *velto::webui::compress_brotli(page, 11);
    script_stream = *velto::webui::compress_brotli(script, 11);
    // An entry holds a raw pointer into its compressed string, then the compressed and the
    // original length. Both streams must be filled before this and left unchanged afterwards.
    entries = {{"/assets/main.js", reinterpret_cast<const unsigned char*>(script_stream.data()), script_stream.size(),
                script.size()},
               {"/index.html", reinterpret_cast<const unsigned char*>(page_stream.data()), page_stream.size(),
                page.size()}};
    context = velto::webui::build_app_context(velto::webui::AssetManifest{entries, {}});
  }
};

const Table& table() {
  static const Table instance;
  return instance;
}

void BM_ServeMainPage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velto::webui::serve_asset(table().context, "/index.html"));
}
BENCHMARK(BM_ServeMainPage);

void BM_ServeScript(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velto::webui::serve_asset(table().context, "/assets/main.js"));
  // Throughput counts the script's uncompressed bytes, not the smaller stream that is stored.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(table().script.size()));
}
BENCHMARK(BM_ServeScript);

void BM_DecodeInvoke(benchmark::State& state) {
  std::string message = R"({"kind":"invoke","cmd":"save_settings","args":{"settings":{"theme":"dark","providerAccounts":[]}}})";
  for (auto _ : state) benchmark::DoNotOptimize(velto::webui::decode_bridge_message(message));
}
BENCHMARK(BM_DecodeInvoke);

}  // namespace
