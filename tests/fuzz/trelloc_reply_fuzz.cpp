// Any bytes a retrieval bridge answers must decode to notes or a reason text, never crash,
// and what decodes stays within the caps.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "trelloc_rag/bridge_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto reply = velto::decode_trelloc_reply(text);
  if (!reply) {
    if (reply.error().empty()) abort();
    return 0;
  }
  if (reply->notes.size() > 256) abort();
  for (const auto& note : reply->notes) {
    if (!note.path.starts_with("trelloc://")) abort();
  }
  return 0;
}
