/*
 * Joins the slices of each call under its page and call number, and on the last one decodes the
 * joined text with decode_bridge_message.
 */
#include "webui/message_parts.hpp"

namespace velto::webui {

Result<std::optional<BridgeMessage>> MessageParts::add(MessagePart part) {
  auto key = std::make_pair(std::move(part.page), part.call);
  if (!part.last) {
    calls_[key] += part.text;
    return std::optional<BridgeMessage>();
  }
  std::string text;
  if (auto found = calls_.find(key); found != calls_.end()) {
    text = std::move(found->second);
    // Erased before decoding, so a message that fails to decode leaves nothing behind.
    calls_.erase(found);
  }
  text += part.text;
  auto message = decode_bridge_message(text);
  if (!message) return message.failure();
  if (std::holds_alternative<MessagePart>(*message)) return fail("malformed bridge message: a part inside a part");
  return std::optional<BridgeMessage>(std::move(*message));
}

}  // namespace velto::webui
