// The local runtime's native chat: one JSON object per line, streamed. Text reaches the
// interface as it arrives; a cancel stops reading and keeps what was read.
#include "agent/run_events.hpp"
#include "agent/turn_formats.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

// Runs one turn against a streaming chat endpoint. native_turn posts the transcript and feeds each
// line of the answer to read_native_line, which adds text and calls to one shared reply, passes
// the text on to the interface and says whether to read further. Once reading stops, a reply
// without structured calls is searched for calls written as plain text. A cancel is a success at
// each stage: the reply is empty if it comes before the stream, and otherwise starts from what had
// been gathered.
constexpr double kNativeTemperature = 0.2;
constexpr int kNativeContext = 8192;
constexpr const char* kLabel = "Quarnex";

// std::visit needs an overload in Render for each kind of message, so a new kind does not compile
// until it is handled here.
json native_message(const AgentMessage& message) {
  struct Render {
    json operator()(const SystemMessage& m) const { return {{"role", "system"}, {"content", m.text}}; }
    json operator()(const UserMessage& m) const {
      json out = {{"role", "user"}, {"content", m.text}};
      if (!m.images.empty()) {
        json images = json::array();
        // Only the base64 data is sent; this format has no place for the MIME type.
        for (const auto& image : m.images) images.push_back(image.b64);
        out["images"] = std::move(images);
      }
      return out;
    }
    json operator()(const AssistantMessage& m) const {
      json out = {{"role", "assistant"}, {"content", m.text}};
      if (!m.tool_calls.empty()) {
        json calls = json::array();
        for (const auto& call : m.tool_calls) {
          // Arguments go out as JSON, not as text, and the call's id is not sent: the tool message
          // below names its tool instead.
          calls.push_back({{"function", {{"name", call.name}, {"arguments", call.arguments}}}});
        }
        out["tool_calls"] = std::move(calls);
      }
      return out;
    }
    json operator()(const ToolMessage& m) const {
      return {{"role", "tool"}, {"tool_name", m.name}, {"content", m.content}};
    }
  };
  return std::visit(Render{}, message);
}

json native_body(const ChatTurnRequest& request) {
  json messages = json::array();
  for (const auto& message : request.messages) messages.push_back(native_message(message));
  json body = {{"model", request.model},
               {"messages", std::move(messages)},
               {"stream", true},
               {"options", {{"temperature", kNativeTemperature}, {"num_ctx", kNativeContext}}}};
  if (!request.tools.empty()) {
    json tools = json::array();
    for (const auto& spec : request.tools) tools.push_back(spec);
    body["tools"] = std::move(tools);
  }
  return body;
}

// Tells the read loop what to do next: go on, stop with the reply as it stands, or give up with
// the error text that was filled in.
enum class LineOutcome { more, done, failed };

// Folds one stream line into the reply; a line that is not a JSON object is skipped.
LineOutcome read_native_line(const ChatTurnRequest& request, std::string_view raw, AgentTurnReply& reply,
                             std::string& error) {
  std::string line = text::trim(raw);
  if (line.empty()) return LineOutcome::more;
  json event = parse_json_or_discarded(line);
  if (!event.is_object()) return LineOutcome::more;
  // The message is read before the error and done marks, so text or calls on the closing line
  // still count.
  if (const json* message = member_of(event, "message")) {
    std::string piece = member_text(*message, "content");
    if (!piece.empty()) {
      reply.text += piece;
      // Just the new piece is emitted, not the text so far; without an app the text is only
      // collected.
      if (request.app) emit_agent_token(*request.app, request.id, piece);
    }
    if (const json* calls = member_of(*message, "tool_calls"); calls && calls->is_array()) {
      for (const auto& item : *calls) {
        const json* function = member_of(item, "function");
        ToolCall call;
        // The number is the count of calls gathered so far over the whole stream, so calls on
        // separate lines get "l0", "l1" and so on.
        call.id = "l" + std::to_string(reply.tool_calls.size());
        // An item without a function is kept as a call with an empty name and empty arguments.
        call.name = function ? member_text(*function, "name") : std::string();
        call.arguments = arguments_or_empty(function ? member_of(*function, "arguments") : nullptr);
        reply.tool_calls.push_back(std::move(call));
      }
    }
  }
  if (const json* failure = member_of(event, "error"); failure && failure->is_string()) {
    error = failure->get<std::string>();
    return LineOutcome::failed;
  }
  if (const json* done = member_of(event, "done"); done && done->is_boolean() && done->get<bool>()) {
    return LineOutcome::done;
  }
  return LineOutcome::more;
}

}  // namespace

Result<AgentTurnReply> native_turn(const ChatTurnRequest& request) {
  const std::string url = without_trailing_slashes(request.url_override.value_or(request.base_url)) + "/api/chat";
  auto sent = shared_http_client().send(http::Request::post_json(url, dump_compact(native_body(request))), request.cancel);
  // This has to come before the check for a missing response, or a cancel could be reported as an
  // error.
  if (sent.cancelled) return AgentTurnReply{};
  if (!sent.response) return fail(std::string(kLabel) + ": " + sent.error);
  http::Response& response = *sent.response;
  if (!response.is_success()) {
    http::BodyText body = response.read_excerpt();
    if (body.state == http::ReadState::cancelled) return AgentTurnReply{};
    // The body is quoted only when its excerpt was read to the end; otherwise the failure carries
    // the status alone.
    std::string text = body.state == http::ReadState::end ? body.text : std::string();
    return fail(std::string(kLabel) + " " + http::status_text(response.status()) + ": " + text);
  }
  AgentTurnReply reply;
  http::BodyLines lines(response);
  for (bool reading = true; reading;) {
    http::LineRead read = lines.next();
    switch (read.state) {
      case http::LineState::line: {
        std::string error;
        LineOutcome outcome = read_native_line(request, read.text, reply, error);
        // The text gathered so far is not returned on failure, though its pieces have already been
        // emitted.
        if (outcome == LineOutcome::failed) return fail(error);
        reading = outcome == LineOutcome::more;
        break;
      }
      case http::LineState::failed: return fail("stream error: " + read.text);
      // A stream that ends without a done line is treated like one that had it.
      case http::LineState::end:
      case http::LineState::cancelled: reading = false; break;
    }
  }
  // Noted before the search below, which may clear reply.text. The closing line feed depends on
  // what was shown, not on what is returned.
  const bool streamed = !reply.text.empty();
  if (reply.tool_calls.empty()) {
    auto found = extract_text_tool_calls(reply.text, request.tools);
    // The text held the calls themselves, so it is dropped and only the calls are returned.
    if (!found.empty()) reply = {"", std::move(found)};
  }
  if (streamed && request.app) emit_agent_token(*request.app, request.id, "\n");
  return reply;
}

}  // namespace velto
