// Provider keys stay secret: they travel only over private channels and never show up in a
// message a user, an event or a journal can see.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto {

// Removes the key wherever it occurs in `text`, and the value of every "key=" query
// parameter (a URL quoted back by a server or a library).
std::string redact_key(std::string_view text, const std::optional<std::string>& key);

// Nothing when the key may be sent to `url` (https, or plain http to a loopback host);
// otherwise the reason, for the "Cannot reach" message.
std::optional<std::string> key_channel_refusal(std::string_view url);

}  // namespace velto
