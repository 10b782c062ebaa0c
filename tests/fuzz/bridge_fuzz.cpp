// Any bytes a page posts must decode to a message or an error text, never a crash; what
// decodes must hold what the shell relies on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "webui/bridge_protocol.hpp"
#include "webui/message_parts.hpp"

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
  } else if (auto* part = std::get_if<velto::webui::MessagePart>(&*message)) {
    // The part's text as the last of a call that began with it: a whole message or an
    // error text, and nothing left unfinished.
    velto::webui::MessageParts parts;
    velto::webui::MessagePart first = *part;
    first.last = false;
    part->last = true;
    if (!parts.add(first).ok()) abort();
    auto whole = parts.add(*part);
    if ((!whole && whole.error().empty()) || (whole && !*whole) || parts.unfinished() != 0) abort();
  }
  return 0;
}
