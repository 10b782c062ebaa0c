// Any bytes a page posts must decode to a message or an error text, never a crash; what
// decodes must hold what the shell relies on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "webui/bridge_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto message = velto::webui::decode_bridge_message(text);
  if (!message) {
    if (message.error().empty()) abort();
    return 0;
  }
  if (auto* invoke = std::get_if<velto::webui::InvokeMessage>(&*message)) {
    if (!invoke->args.is_object()) abort();
  } else if (auto* emit = std::get_if<velto::webui::EmitMessage>(&*message)) {
    if (!velto::webui::valid_event_name(emit->event)) abort();
    std::string record = velto::webui::event_record(emit->event, emit->payload);
    for (unsigned char c : record) {
      if (c >= 0x80) abort();  // the record is plain ASCII whatever the payload holds
    }
  }
  return 0;
}
