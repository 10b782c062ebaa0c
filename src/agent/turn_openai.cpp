// The chat-completions format: OpenAI and every server that speaks it.
#include "agent/turn_formats.hpp"
#include "providers/openai.hpp"

namespace velto {
namespace {

// Builds a chat-completions request and reads the message of the first choice. Messages are
// rendered one by one in their given order, system texts included; call arguments are dumped to
// JSON text on the way out and parsed again on the way in. openai_turn chooses the address, the
// extra headers and the name of the limit field by provider kind, then passes the answer to
// parse_openai_reply. That function and openai_messages_json stand outside the unnamed namespace,
// so other sources can link to them.
json user_content(const UserMessage& message) {
  if (message.images.empty()) return message.text;
  json parts = json::array({{{"type", "text"}, {"text", message.text}}});
  for (const auto& image : message.images) {
    // The image is embedded as a data URL: type "image/png" with data "AAAA" becomes
    // "data:image/png;base64,AAAA".
    parts.push_back({{"type", "image_url"}, {"image_url", {{"url", "data:" + image.mime + ";base64," + image.b64}}}});
  }
  return parts;
}

// This format wants the arguments as a string: the object {"a":1} travels as the text of that
// object. parse_call_arguments undoes this for replies.
json openai_tool_call(const ToolCall& call) {
  return {{"id", call.id},
          {"type", "function"},
          {"function", {{"name", call.name}, {"arguments", dump_compact(call.arguments)}}}};
}

json openai_message(const AgentMessage& message) {
  struct Render {
    json operator()(const SystemMessage& m) const { return {{"role", "system"}, {"content", m.text}}; }
    json operator()(const UserMessage& m) const { return {{"role", "user"}, {"content", user_content(m)}}; }
    json operator()(const AssistantMessage& m) const {
      json out = {{"role", "assistant"}, {"content", m.text}};
      // The key is left out when there are no calls, instead of being sent as an empty array.
      if (!m.tool_calls.empty()) {
        json calls = json::array();
        for (const auto& call : m.tool_calls) calls.push_back(openai_tool_call(call));
        out["tool_calls"] = std::move(calls);
      }
      return out;
    }
    json operator()(const ToolMessage& m) const {
      // The id must be the one openai_tool_call sent for the call, as the server matches the two
      // by it.
      return {{"role", "tool"}, {"tool_call_id", m.tool_call_id}, {"content", m.content}};
    }
  };
  return std::visit(Render{}, message);
}

// Arguments travel as JSON text; an object or anything else in their place counts as none.
json parse_call_arguments(const json* arguments) {
  if (arguments == nullptr || !arguments->is_string()) return json::object();
  json parsed = parse_json_or_discarded(arguments->get_ref<const std::string&>());
  // Text that does not parse counts as no arguments, so one garbled call does not fail the turn.
  return parsed.is_discarded() ? json::object() : parsed;
}

}  // namespace

json openai_messages_json(std::span<const AgentMessage> messages) {
  json out = json::array();
  for (const auto& message : messages) out.push_back(openai_message(message));
  return out;
}

AgentTurnReply parse_openai_reply(const json& reply, std::span<const json> tools) {
  // Starting from an empty object lets an answer without a usable choice run through the same
  // lookups and end as an empty reply.
  json message = json::object();
  if (const json* choices = member_of(reply, "choices"); choices && choices->is_array() && !choices->empty()) {
    if (const json* found = member_of((*choices)[0], "message"); found && found->is_object()) message = *found;
  }
  AgentTurnReply out;
  // Servers usually send a null content beside tool calls; member_text reads that as empty text.
  out.text = member_text(message, "content");
  if (const json* calls = member_of(message, "tool_calls"); calls && calls->is_array()) {
    for (size_t i = 0; i < calls->size(); ++i) {
      const json& item = (*calls)[i];
      const json* function = member_of(item, "function");
      ToolCall call;
      call.name = function ? member_text(*function, "name") : std::string();
      call.arguments = parse_call_arguments(function ? member_of(*function, "arguments") : nullptr);
      const json* id = member_of(item, "id");
      // The server's own id is kept because the result must repeat it. Without one the position
      // serves, so the second call becomes "o1".
      call.id = id && id->is_string() ? id->get<std::string>() : "o" + std::to_string(i);
      out.tool_calls.push_back(std::move(call));
    }
  }
  // Structured calls win: the text beside them is kept and not searched for further calls.
  if (!out.tool_calls.empty()) return out;
  auto found = extract_text_tool_calls(out.text, tools);
  // Calls found in the text replace it, so the raw call syntax does not remain as an answer.
  if (!found.empty()) return {"", std::move(found)};
  return out;
}

Result<AgentTurnReply> openai_turn(const ChatTurnRequest& request) {
  const std::string label = provider_label(request.kind);
  // An override is the complete address here; nothing is appended to it.
  const std::string url = request.url_override ? *request.url_override : provider_chat_url(request.kind);
  http::Headers headers = {{"Authorization", "Bearer " + request.api_key.value_or("")}};
  if (request.kind == ProviderKind::openrouter) {
    headers.emplace_back("X-Title", kOpenRouterTitle);
    headers.emplace_back("HTTP-Referer", kOpenRouterReferer);
  }
  json body = {{"model", request.model}, {"messages", openai_messages_json(request.messages)}};
  if (!request.tools.empty()) {
    json tools = json::array();
    for (const auto& spec : request.tools) tools.push_back({{"type", "function"}, {"function", spec}});
    body["tools"] = std::move(tools);
    body["tool_choice"] = "auto";
  }
  // OpenAI's newer models refuse the older name max_tokens, while other servers of this format
  // commonly know only that one.
  body[request.kind == ProviderKind::openai ? "max_completion_tokens" : "max_tokens"] = kTurnAnswerLimit;
  auto reply = send_turn_request(http::Request::post_json(url, dump_compact(body), std::move(headers)), label,
                                 request.cancel, request.api_key);
  if (!reply) return reply.failure();
  return parse_openai_reply(*reply, request.tools);
}

}  // namespace velto
