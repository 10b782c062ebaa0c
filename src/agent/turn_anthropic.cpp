// The Anthropic messages format. System texts travel apart from the messages; a tool result
// is a user message carrying a tool_result block.
#include "agent/turn_formats.hpp"

namespace velto {
namespace {

// Turns a chat request into one Messages call and folds the content blocks of the answer into an
// AgentTurnReply. On the way out the transcript is split: system texts are gathered into one
// string, while the other messages become a role/content array in their given order.
// anthropic_turn puts both into the body, sends it through send_turn_request and parses a
// successful answer. No state is kept between calls, so a request has to carry every message the
// model should know of.
json user_blocks(const UserMessage& message) {
  json content = json::array();
  for (const auto& image : message.images) {
    content.push_back(
        {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", image.mime}, {"data", image.b64}}}});
  }
  content.push_back({{"type", "text"}, {"text", message.text}});
  return content;
}

json assistant_blocks(const AssistantMessage& message) {
  json content = json::array();
  // An empty text gets no block of its own, so a turn made only of tool calls holds just its
  // tool_use blocks.
  if (!message.text.empty()) content.push_back({{"type", "text"}, {"text", message.text}});
  for (const auto& call : message.tool_calls) {
    content.push_back({{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.arguments}});
  }
  // The interface refuses an assistant turn without content.
  if (content.empty()) content.push_back({{"type", "text"}, {"text", "(thinking)"}});
  return content;
}

struct AnthropicTranscript {
  std::string system;
  json messages = json::array();
};

AnthropicTranscript anthropic_transcript(std::span<const AgentMessage> messages) {
  AnthropicTranscript out;
  for (const auto& message : messages) {
    if (const auto* system = std::get_if<SystemMessage>(&message)) {
      // The separator goes only between texts: "A" and "B" give "A\n\nB", and an empty first text
      // leaves no blank lines in front.
      if (!out.system.empty()) out.system += "\n\n";
      out.system += system->text;
    } else if (const auto* user = std::get_if<UserMessage>(&message)) {
      out.messages.push_back({{"role", "user"}, {"content", user_blocks(*user)}});
    } else if (const auto* assistant = std::get_if<AssistantMessage>(&message)) {
      out.messages.push_back({{"role", "assistant"}, {"content", assistant_blocks(*assistant)}});
    } else if (const auto* tool = std::get_if<ToolMessage>(&message)) {
      // tool_use_id has to repeat the id that assistant_blocks sent in the tool_use block, since
      // the interface pairs a result with its call by it.
      json block = {{"type", "tool_result"}, {"tool_use_id", tool->tool_call_id}, {"content", tool->content}};
      out.messages.push_back({{"role", "user"}, {"content", json::array({std::move(block)})}});
    }
  }
  return out;
}

AgentTurnReply parse_anthropic_reply(const json& reply) {
  AgentTurnReply out;
  const json* content = member_of(reply, "content");
  // An answer without a content array is not a failure: the caller gets a reply with neither text
  // nor calls.
  if (!content || !content->is_array()) return out;
  for (const auto& block : *content) {
    const std::string type = member_text(block, "type");
    if (type == "text") {
      // Text blocks are joined without a separator, and blocks of other types than the two named
      // here are skipped.
      out.text += member_text(block, "text");
    } else if (type == "tool_use") {
      out.tool_calls.push_back(
          {member_text(block, "id"), member_text(block, "name"), std::nullopt, arguments_or_empty(member_of(block, "input"))});
    }
  }
  return out;
}

}  // namespace

Result<AgentTurnReply> anthropic_turn(const ChatTurnRequest& request) {
  // An override stands for the complete address, with nothing appended, and an empty one counts as
  // none.
  const std::string url =
      request.url_override && !request.url_override->empty() ? *request.url_override : anthropic_messages_url();
  AnthropicTranscript transcript = anthropic_transcript(request.messages);
  json body = {{"model", request.model},
               {"max_tokens", kTurnAnswerLimit},
               {"system", std::move(transcript.system)},
               {"messages", std::move(transcript.messages)}};
  if (!request.tools.empty()) {
    json tools = json::array();
    for (const auto& spec : request.tools) {
      tools.push_back({{"name", member_text(spec, "name")},
                       {"description", member_text(spec, "description")},
                       {"input_schema", arguments_or_empty(member_of(spec, "parameters"))}});
    }
    body["tools"] = std::move(tools);
  }
  http::Headers headers = {{"x-api-key", request.api_key.value_or("")}, {"anthropic-version", "2023-06-01"}};
  // The key is passed again beside its header so that send_turn_request can apply its rules for
  // secrets to it.
  auto reply = send_turn_request(http::Request::post_json(url, dump_compact(body), std::move(headers)), "Anthropic",
                                 request.cancel, request.api_key);
  if (!reply) return reply.failure();
  return parse_anthropic_reply(*reply);
}

}  // namespace velto
