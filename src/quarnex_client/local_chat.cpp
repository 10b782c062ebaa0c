/*
 * Streams one chat request to the local runtime and reports the outcome through the request's
 * chunk channel. stream_local picks the interface: the compatibility one when the backend setting
 * forces it, otherwise the native one if find_native_base yields a base. Both chat functions walk
 * the candidate URLs, moving on only when no response came back, and hand a successful response to
 * pump_stream with their own event decoder. The native path can still end in local_compat_chat,
 * but not after it has begun to stream.
 */
#include "quarnex_client/local_chat.hpp"

#include <algorithm>

#include "base/env.hpp"
#include "base/text.hpp"
#include "providers/cloud_request.hpp"
#include "providers/openai.hpp"
#include "quarnex_client/local_endpoints.hpp"

namespace velto {
namespace {

// A health or version reply is a few members; anything much longer is not the runtime.
constexpr size_t kProbeReplyLimit = 64 * 1024;

// Backend values that still mean the native interface when no candidate answered a probe.
constexpr const char* kNativeBackends[] = {"quarnex", "quarnex.cpp", "force-quarnex", "quarnex-local", "native",
                                           "llamacpp", "llama.cpp", "llama", "force-llamacpp", "auto", ""};

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

void send(const ChatRequest& request, StreamChunk chunk) { request.chunks->send(std::move(chunk)); }

// The start of the error body as text, or nothing when the request was cancelled while
// reading it.
std::optional<std::string> error_body(http::Response& response) {
  // The two empty results differ: nullopt makes the caller send an aborted chunk, while an empty
  // string, from a read that failed, still lets it report the HTTP status.
  auto body = response.read_excerpt();
  if (body.state == http::ReadState::cancelled) return std::nullopt;
  return body.state == http::ReadState::end ? body.text : std::string();
}

bool probe_ok(const std::string& url, const CancelToken& cancel, bool want_quarnex_product) {
  auto sent = local_http_client().send(http::Request::get(url), cancel);
  if (!sent.response || !sent.response->is_success()) return false;
  // For "/health" a 2xx status is enough. "/api/version" is also served by Ollama, so there the
  // body has to carry "product": "quarnex" before the base counts as native.
  if (!want_quarnex_product) return true;
  auto body = sent.response->read_text(kProbeReplyLimit);
  if (body.state != http::ReadState::end) return false;
  auto parsed = parse_json(body.text);
  if (!parsed || !parsed->is_object()) return false;
  auto product = parsed->find("product");
  return product != parsed->end() && product->is_string() && product->get<std::string>() == "quarnex";
}

}  // namespace

// The token limit is a fixed 2048 here, and the request's `num_ctx` is not sent; only the
// compatibility body carries it, under "options".
json local_native_body(const ChatRequest& request) {
  return {{"max_tokens", 2048},
          {"messages", openai_chat_messages(request.messages)},
          {"model", request.model},
          {"stream", true},
          {"temperature", temperature_json(request.temperature)}};
}

json local_compat_body(const ChatRequest& request) {
  json messages = json::array();
  for (const auto& message : request.messages) {
    json item = {{"role", message.role}, {"content", message.content}};
    // Images go beside the text as a list of base64 strings, and the member is left out altogether
    // for a message without images.
    if (!message.images.empty()) {
      json images = json::array();
      for (const auto& image : message.images) images.push_back(image.b64);
      item["images"] = std::move(images);
    }
    messages.push_back(std::move(item));
  }
  return {{"messages", std::move(messages)},
          {"model", request.model},
          {"options", {{"num_ctx", request.num_ctx}, {"temperature", temperature_json(request.temperature)}}},
          {"stream", true}};
}

EventVerdict local_native_event(const json& event) {
  if (!event.is_object()) return EventVerdict::ignore();
  // An `error` member fails the stream whatever its type: {"error": {"message": "out of memory"}}
  // fails with "out of memory", and {"error": "x"} with the fixed text below. This has to come
  // before openai_event, which handles the ordinary pieces.
  if (auto error = event.find("error"); error != event.end()) {
    if (error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) return EventVerdict::fail(message->get<std::string>());
    }
    return EventVerdict::fail("native stream error");
  }
  return openai_event(event);  // the first choice's delta content; an empty piece adds nothing
}

EventVerdict local_compat_event(const json& event) {
  if (!event.is_object()) return EventVerdict::ignore();
  // The piece and the stop are set independently, so a last line holding both content and "done":
  // true delivers its text and ends the stream.
  EventVerdict verdict;
  if (auto message = event.find("message"); message != event.end() && message->is_object()) {
    auto content = message->find("content");
    if (content != message->end() && content->is_string()) verdict.piece = content->get<std::string>();
  }
  // `done` is tested first, so an `error` on the same line as "done": true is not looked at.
  if (auto done = event.find("done"); done != event.end() && done->is_boolean() && done->get<bool>()) {
    verdict.stop = EventVerdict::Stop::end;
  } else if (auto error = event.find("error"); error != event.end() && error->is_string()) {
    verdict.stop = EventVerdict::Stop::fail;
    verdict.message = error->get<std::string>();
  }
  return verdict;
}

// Returns nullopt both for a cancel and for no native base, so the caller has to check the token
// itself to tell them apart.
std::optional<std::string> find_native_base(const std::vector<std::string>& candidates, const CancelToken& cancel) {
  for (const auto& candidate : candidates) {
    if (cancel && cancel->is_cancelled()) return std::nullopt;
    std::string base = without_trailing_slashes(candidate);
    if (probe_ok(base + "/health", cancel, false) || probe_ok(base + "/api/version", cancel, true)) return base;
  }
  std::string backend =
      text::ascii_lower(text::trim(env::get("ZADORUZA_LOCAL_INFERENCE_BACKEND").value_or("quarnex")));
  // An unset setting reads as "quarnex" and a blank one as "", both in the list, so silent probes
  // still lead to the native interface. A name outside the list gives nullopt.
  bool native = std::find(std::begin(kNativeBackends), std::end(kNativeBackends), backend) != std::end(kNativeBackends);
  if (native && !candidates.empty()) return candidates.front();
  return std::nullopt;
}

void local_native_chat(const ChatRequest& request, const std::string& base) {
  // The probed base goes first and the others follow in their usual order: candidates A, B, C with
  // base B are tried as B, A, C. Comparing the strings is enough because candidates carry no
  // trailing slash either.
  std::vector<std::string> bases = {base};
  for (auto& candidate : local_inference_candidates(request.local_base_url)) {
    if (candidate != base) bases.push_back(std::move(candidate));
  }
  const std::string body = dump_compact(local_native_body(request));
  for (const auto& each : bases) {
    auto sent = local_http_client().send(
        http::Request::post_json(without_trailing_slashes(each) + "/v1/chat/completions", body), request.cancel);
    // Cancellation is checked before the missing response, otherwise a cancelled request could be
    // taken for an unreachable base and sent again to the next one.
    if (sent.cancelled) return send(request, StreamChunk::aborted());
    if (!sent.response) continue;
    http::Response& response = *sent.response;
    if (response.is_success()) {
      pump_stream(response, LineRule::local_sse, local_native_event, [&](StreamChunk c) { send(request, std::move(c)); });
      return;
    }
    auto text = error_body(response);
    if (!text) return send(request, StreamChunk::aborted());
    if (response.status() == 404) break;  // no native endpoint: use the compatibility one
    return send(request, StreamChunk::error("Quarnex native /v1/chat/completions returned " +
                                            http::status_text(response.status()) + ": " + *text));
  }
  // Reached after a 404 or when no base gave a response; the compatibility chat then goes through
  // the whole candidate list afresh.
  local_compat_chat(request);
}

void local_compat_chat(const ChatRequest& request) {
  const std::string body = dump_compact(local_compat_body(request));
  std::string last_failure;
  for (const auto& candidate : local_inference_candidates(request.local_base_url)) {
    auto sent = local_http_client().send(
        http::Request::post_json(without_trailing_slashes(candidate) + "/api/chat", body), request.cancel);
    if (sent.cancelled) return send(request, StreamChunk::aborted());
    if (!sent.response) {
      // Each unreachable candidate overwrites the one before, so the final message quotes the last
      // failure only.
      last_failure = candidate + ": " + sent.error;
      continue;
    }
    http::Response& response = *sent.response;
    // An error status from a candidate that did answer ends the search, whatever candidates
    // remain.
    if (!response.is_success()) {
      auto text = error_body(response);
      if (!text) return send(request, StreamChunk::aborted());
      return send(request, StreamChunk::error("Quarnex compat /api/chat returned " +
                                              http::status_text(response.status()) + ": " + *text));
    }
    pump_stream(response, LineRule::ndjson, local_compat_event, [&](StreamChunk c) { send(request, std::move(c)); });
    return;
  }
  auto fresh = local_inference_candidates(request.local_base_url);
  // The message names the first candidate but quotes the last failure: with only the two default
  // bases, both refusing, it names port 11435 and gives the error from 11434.
  std::string first = fresh.empty() ? "http://127.0.0.1:11435" : fresh.front();
  send(request, StreamChunk::error("Cannot reach Quarnex at " + first + " (" + last_failure +
                                   "). Start with `quarnex start`."));
}

void stream_local(const ChatRequest& request) {
  if (local_backend_is_ollama()) return local_compat_chat(request);
  auto base = find_native_base(local_inference_candidates(request.local_base_url), request.cancel);
  // Probing swallows failures; a cancel during it still ends the request at once.
  if (request.cancel && request.cancel->is_cancelled()) return send(request, StreamChunk::aborted());
  if (base) return local_native_chat(request, *base);
  local_compat_chat(request);
}

}  // namespace velto
