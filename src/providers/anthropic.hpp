// Anthropic's messages dialect, for provider kind 4.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "providers/chat.hpp"
#include "providers/stream_pump.hpp"

namespace velto {

struct SplitMessages {
  std::string system;                       // system contents joined by a blank line
  std::vector<const ChatMessage*> others;   // the rest, in order
};

// Shared with the Gemini dialect, which also takes the system text apart from the turns.
SplitMessages split_system_messages(const std::vector<ChatMessage>& messages);

// "assistant" stays assistant, every other role becomes user; images come before the text.
json anthropic_messages(const std::vector<const ChatMessage*>& messages);

// No temperature in this dialect; "system" is always present.
json anthropic_body(const ChatRequest& request);

EventVerdict anthropic_event(const json& event);

void stream_anthropic(const ChatRequest& request);

}  // namespace velto
