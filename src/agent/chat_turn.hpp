// One model turn of the coding agent: the transcript and the tool list go to a model in its
// provider's own wire format, and the answer comes back as text plus tool calls.
//
// Four formats: the local runtime's native streamed chat (kind quarnex), Anthropic
// messages, Gemini generateContent, and OpenAI-compatible chat completions for every other
// kind. A turn with no tools sends no tool members at all, and tool calls written as JSON
// in a reply's text are taken only when the whole reply is that JSON.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/conversation.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"
#include "providers/provider_table.hpp"

namespace velto {

class App;

struct ChatTurnRequest {
  const App* app = nullptr;  // where the native format streams its text; none: not streamed
  std::string id;            // the agent whose "agent-token" events carry that text
  ProviderKind kind = ProviderKind::quarnex;
  std::string model;
  std::optional<std::string> api_key;
  // The native and Gemini formats post to the override when given, else to the base URL;
  // the OpenAI-compatible and Anthropic formats to the override, else their own endpoint.
  std::optional<std::string> url_override;
  std::string base_url;
  std::span<const AgentMessage> messages;
  std::span<const json> tools;  // {name, description, parameters}
  CancelToken cancel;
};

// A cancelled turn ends early: the native format returns what it had read, the others fail.
// The caller tells a cancel from a failure by its token.
Result<AgentTurnReply> chat_turn(const ChatTurnRequest& request);

// The transcript in the chat-completions form; tool-call arguments travel as JSON text.
json openai_messages_json(std::span<const AgentMessage> messages);

// Text and calls of a chat-completions answer; without native calls, calls the whole text
// is made of (see extract_text_tool_calls).
AgentTurnReply parse_openai_reply(const json& reply, std::span<const json> tools);

// The tool calls of a reply that consists of nothing but JSON tool calls (trimmed, one code
// fence allowed): each object, or each element of an array, naming a listed tool. A reply
// that says anything else, or only quotes JSON, yields none.
std::vector<ToolCall> extract_text_tool_calls(std::string_view text, std::span<const json> tools);

}  // namespace velto
