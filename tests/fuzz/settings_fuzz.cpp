// The settings reader must turn any text into a record or a failure, and what it accepts
// must survive a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = velto::parse_json_strict(text);
  if (!parsed) return 0;
  auto settings = velto::decode_settings(parsed->value, parsed->duplicates);
  if (!settings) return 0;
  std::string written = velto::dump_pretty(velto::settings_to_json(*settings));
  auto again = velto::parse_json_strict(written);
  if (!again) abort();
  auto reread = velto::decode_settings(again->value, again->duplicates);
  if (!reread) abort();
  if (velto::dump_pretty(velto::settings_to_json(*reread)) != written) abort();
  return 0;
}
