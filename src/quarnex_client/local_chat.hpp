// Streaming chat with the local inference runtime (provider kind 0). The runtime speaks a
// native OpenAI-style interface and an Ollama-style compatibility one; which one a request
// uses is decided anew each time, by the backend setting and by probing the candidates.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "providers/chat.hpp"
#include "providers/stream_pump.hpp"

namespace velto {

void stream_local(const ChatRequest& request);

// The first candidate that answers "/health" or names itself "quarnex" on "/api/version";
// failing that, the first candidate when the backend setting names a native backend.
std::optional<std::string> find_native_base(const std::vector<std::string>& candidates, const CancelToken& cancel);

// Native request, falling back to the compatibility endpoint when the native one is missing.
void local_native_chat(const ChatRequest& request, const std::string& base);
void local_compat_chat(const ChatRequest& request);

json local_native_body(const ChatRequest& request);
json local_compat_body(const ChatRequest& request);

// The line rules of the two local streams.
EventVerdict local_native_event(const json& event);
EventVerdict local_compat_event(const json& event);

}  // namespace velto
