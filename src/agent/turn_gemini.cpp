// The Gemini generateContent format. The key travels in the query and is redacted from
// every message; the function responses of one turn travel together in one content.
#include "agent/turn_formats.hpp"

namespace velto {
namespace {

// Builds one generateContent request from the transcript and reads the first candidate of the
// answer. Messages become contents with the roles user and model, neighbouring tool results are
// merged, and system texts are collected for a field of their own. gemini_turn joins these with
// the generation settings and tool declarations, sends the body and passes the JSON to
// parse_gemini_reply. A thought signature makes a round trip: it is read from the answer into its
// tool call and written back when that call is sent again as history.
json user_content(const UserMessage& message) {
  json parts = json::array({{{"text", message.text}}});
  for (const auto& image : message.images) {
    parts.push_back({{"inlineData", {{"mimeType", image.mime}, {"data", image.b64}}}});
  }
  return {{"role", "user"}, {"parts", std::move(parts)}};
}

json model_content(const AssistantMessage& message) {
  json parts = json::array();
  if (!message.text.empty()) parts.push_back({{"text", message.text}});
  for (const auto& call : message.tool_calls) {
    json part = {{"functionCall", {{"name", call.name}, {"args", call.arguments}}}};
    // The signature sits beside functionCall in the part, not inside it, which is also where
    // parse_gemini_reply finds it.
    if (call.thought_signature) part["thoughtSignature"] = *call.thought_signature;
    parts.push_back(std::move(part));
  }
  // A turn with neither text nor calls still gets one part, so that parts is never an empty array.
  if (parts.empty()) parts.push_back({{"text", ""}});
  return {{"role", "model"}, {"parts", std::move(parts)}};
}

// The result is tied to its call by function name alone; tool_call_id is not sent, because the ids
// of this format are made up locally while parsing.
json function_response(const ToolMessage& message) {
  return {{"functionResponse", {{"name", message.name}, {"response", {{"result", message.content}}}}}};
}

struct GeminiTranscript {
  std::string system;
  bool has_system = false;
  json contents = json::array();
};

GeminiTranscript gemini_transcript(std::span<const AgentMessage> messages) {
  GeminiTranscript out;
  // True while the last content holds tool results that a further one may join. The sequence tool,
  // tool, user, tool gives three contents: two responses together, the user's parts, then one
  // response.
  bool last_was_tool = false;
  for (const auto& message : messages) {
    const auto* tool = std::get_if<ToolMessage>(&message);
    if (tool) {
      if (last_was_tool) {
        // back() exists here, because the flag is set only after a tool message has put a content
        // into the array.
        out.contents.back()["parts"].push_back(function_response(*tool));
      } else {
        out.contents.push_back({{"role", "user"}, {"parts", json::array({function_response(*tool)})}});
      }
    } else if (const auto* system = std::get_if<SystemMessage>(&message)) {
      // The flag, not the text, decides on the separator, so an empty first text followed by "B"
      // gives "\nB".
      if (out.has_system) out.system += "\n";
      out.system += system->text;
      out.has_system = true;
    } else if (const auto* user = std::get_if<UserMessage>(&message)) {
      out.contents.push_back(user_content(*user));
    } else if (const auto* assistant = std::get_if<AssistantMessage>(&message)) {
      out.contents.push_back(model_content(*assistant));
    }
    // A system message between two results does not split them: it is not sent in place.
    if (!std::holds_alternative<SystemMessage>(message)) last_was_tool = tool != nullptr;
  }
  return out;
}

AgentTurnReply parse_gemini_reply(const json& reply) {
  AgentTurnReply out;
  const json* candidates = member_of(reply, "candidates");
  // An answer without candidates, or further down without parts, yields an empty reply instead of
  // a failure.
  if (!candidates || !candidates->is_array() || candidates->empty()) return out;
  const json* content = member_of((*candidates)[0], "content");
  const json* parts = content ? member_of(*content, "parts") : nullptr;
  if (!parts || !parts->is_array()) return out;
  for (size_t i = 0; i < parts->size(); ++i) {
    const json& part = (*parts)[i];
    if (const json* text = member_of(part, "text"); text && text->is_string()) {
      out.text += text->get_ref<const std::string&>();
    }
    const json* call = member_of(part, "functionCall");
    if (!call) continue;
    // The id comes from the part's position: for text, call, call the ids are "g1" and "g2". They
    // are unique within one reply and start over in the next.
    ToolCall tool_call{"g" + std::to_string(i), member_text(*call, "name"), std::nullopt,
                       arguments_or_empty(member_of(*call, "args"))};
    if (const json* signature = member_of(part, "thoughtSignature"); signature && signature->is_string()) {
      tool_call.thought_signature = signature->get<std::string>();
    }
    out.tool_calls.push_back(std::move(tool_call));
  }
  return out;
}

}  // namespace

Result<AgentTurnReply> gemini_turn(const ChatTurnRequest& request) {
  const std::string key = request.api_key.value_or("");
  // An override replaces only the base here; the model and the method are still appended. Base
  // "B/" and model "m" give "B/m:generateContent" before the query.
  const std::string url = without_trailing_slashes(request.url_override.value_or(request.base_url)) + "/" +
                          request.model + ":generateContent?key=" + key;
  GeminiTranscript transcript = gemini_transcript(request.messages);
  json config = {{"maxOutputTokens", kTurnAnswerLimit}, {"temperature", 0.2}};
  // The thinking settings are sent only for models for which the helper names a level.
  if (auto level = gemini_thinking_level(request.model)) config["thinkingConfig"] = {{"thinkingLevel", *level}};
  json body = {{"contents", std::move(transcript.contents)}, {"generationConfig", std::move(config)}};
  if (!request.tools.empty()) {
    json declarations = json::array();
    for (const auto& spec : request.tools) declarations.push_back(spec);
    body["tools"] = json::array({{{"functionDeclarations", std::move(declarations)}}});
  }
  // The field is left out entirely when no system text was collected.
  if (!transcript.system.empty()) {
    body["system_instruction"] = {{"parts", json::array({{{"text", std::move(transcript.system)}}})}};
  }
  auto reply =
      send_turn_request(http::Request::post_json(url, dump_compact(body)), "Gemini", request.cancel, request.api_key);
  if (!reply) return reply.failure();
  return parse_gemini_reply(*reply);
}

}  // namespace velto
