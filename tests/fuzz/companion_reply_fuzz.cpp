// Feeds arbitrary replies of the companion service to the catalogue renderer, with and
// without a category filter.
#include <cstdint>
#include <string>

#include "agent/companion_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto reply = velto::parse_json(text);
  if (!reply) return 0;
  (void)velto::tool_catalog_text(*reply, std::nullopt);
  (void)velto::tool_catalog_text(*reply, "Fi");
  return 0;
}
