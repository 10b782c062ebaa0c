// Name lookup and argument decoding sit on every interface call.
#include <benchmark/benchmark.h>

#include "app/dispatcher.hpp"
#include "app/settings.hpp"
#include "commands/command_table.hpp"

// Times one command lookup by name and one decoding of settings. Installing the command table
// happens before the timed loop, so neither it nor creating the app counts.
static void BM_FindLastCommand(benchmark::State& state) {
  velto::App app;
  velto::install_commands(app);
  for (auto _ : state) benchmark::DoNotOptimize(velto::find_command(app, "get_initial_workspace"));
}
BENCHMARK(BM_FindLastCommand);

static void BM_DecodeSettings(benchmark::State& state) {
  // Parsed once ahead of the loop, so the time covers turning a JSON value into settings, not
  // reading JSON text.
  velto::ordered_json value = velto::ordered_json::parse(
      R"({"providerAccounts":[{"accountId":"a","providerId":"openai","route":"api-key"}],"theme":"dark",)"
      R"("editorFont":"mono","pelkAutoStart":true,"layout":{"left":280,"right":360}})");
  for (auto _ : state) benchmark::DoNotOptimize(velto::decode_settings(value));
}
BENCHMARK(BM_DecodeSettings);
