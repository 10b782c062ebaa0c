// Gemini's streamGenerateContent dialect in its server-sent-events form, for provider kind 6.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "providers/chat.hpp"
#include "providers/stream_pump.hpp"

namespace velto {

// "assistant" becomes "model", every other role "user"; the text part comes first.
json gemini_contents(const std::vector<const ChatMessage*>& messages);

json gemini_body(const ChatRequest& request);

// Google's public models base, where Gemini requests go without an override.
inline constexpr const char* kGeminiModelsBase = "https://generativelanguage.googleapis.com/v1beta/models";

// ZADORUZA_GEMINI_BASE (any value, even empty), else GEMINI_BASE_URL, else Google's models
// base; trailing slashes removed.
std::string gemini_base();

// base/model:streamGenerateContent?alt=sse&key=KEY, model and key inserted as they are.
std::string gemini_stream_url(const std::string& model, const std::string& key);

EventVerdict gemini_event(const json& event);

void stream_gemini(const ChatRequest& request);

}  // namespace velto
