// Feeds arbitrary JSON to the reader of a run's arguments: it must decide without crashing.
#include <cstdint>
#include <string>

#include "agent/run_args.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = velto::parse_json(text);
  if (!parsed) return 0;
  auto args = velto::decode_run_agent_args(*parsed);
  if (args && args->id.size() > text.size()) __builtin_trap();
  return 0;
}
