// The four wire formats behind chat_turn, and the small JSON readers they share.
#pragma once

#include <string>

#include "agent/chat_turn.hpp"
#include "base/http_client.hpp"

namespace velto {

inline constexpr int kTurnAnswerLimit = 8192;

Result<AgentTurnReply> openai_turn(const ChatTurnRequest& request);
Result<AgentTurnReply> anthropic_turn(const ChatTurnRequest& request);
Result<AgentTurnReply> gemini_turn(const ChatTurnRequest& request);
Result<AgentTurnReply> native_turn(const ChatTurnRequest& request);

// Sends a prepared request and reads a JSON answer. Failures read "{label}: {error}",
// "{label} {status}: {body}" or "{label} parse: {error}". A non-empty `secret` is sent only
// over a private channel, and it and any "key=" query value are kept out of every text.
Result<json> send_turn_request(const http::Request& request, const std::string& label, const CancelToken& cancel,
                               const std::optional<std::string>& secret = std::nullopt);

// The member's text, or the empty text when it is missing or not a text.
std::string member_text(const json& object, const char* name);

// The member when present, else null.
const json* member_of(const json& object, const char* name);

// The value, or an empty object when it is missing or null.
json arguments_or_empty(const json* value);

// The base URL without its trailing slashes.
std::string without_trailing_slashes(std::string url);

}  // namespace velto
