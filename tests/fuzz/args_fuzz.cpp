// Feeds arbitrary payloads to every command that decodes arguments without side effects
// beyond the private data folder, checking that each call gets exactly one answer.
#include <stdlib.h>

#include <cstdint>
#include <future>
#include <string>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "base/env.hpp"

namespace {

velto::App& fuzz_app() {
  static velto::App* app = [] {
    char pattern[] = "/tmp/velto-fuzz-XXXXXX";
    std::string root = ::mkdtemp(pattern);
    velto::env::set("HOME", root);
    velto::env::set("XDG_DATA_HOME", root + "/data");
    auto* made = new velto::App();
    velto::register_managed_states(*made);
    return made;
  }();
  return *app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto& table = velto::command_table();
  const auto& row = table[data[0] % table.size()];
  if (row.body == nullptr) return 0;
  // A run reaches model endpoints over the network; its argument reader has its own fuzzer.
  if (row.name == "run_agent") return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parsed = velto::parse_json(text);
  if (!parsed) return 0;
  velto::Invocation invocation;
  invocation.command = std::string(row.name);
  invocation.payload = *parsed;
  int replies = 0;
  invocation.resolve = [&](bool, const velto::ordered_json&) { ++replies; };
  velto::run_command(fuzz_app(), row, invocation);
  if (replies != 1) abort();
  return 0;
}
