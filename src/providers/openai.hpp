// The chat-completions dialect: OpenAI and every server that speaks it (LM Studio, LocalAI,
// llama.cpp, xAI, OpenRouter, Mistral, Groq).
#pragma once

#include <vector>

#include "base/json.hpp"
#include "providers/chat.hpp"
#include "providers/stream_pump.hpp"

namespace velto {

// Sent to OpenRouter, which shows the calling application by these two headers.
inline constexpr const char* kOpenRouterTitle = "ZadorUZA";
inline constexpr const char* kOpenRouterReferer = "https://velto.zadoruza.app";

// Every role passes through; a message with images becomes a text part then image_url parts.
json openai_chat_messages(const std::vector<ChatMessage>& messages);

// OpenAI itself takes "max_completion_tokens"; every other kind "max_tokens".
json openai_chat_body(const ChatRequest& request);

// A string "message" of an "error" object fails; otherwise the first choice's delta content.
EventVerdict openai_event(const json& event);

void stream_openai_compatible(const ChatRequest& request, const char* label);

}  // namespace velto
