/*
 * Answers a turn on a local model after the run's provider has failed. local_fallback_chat
 * announces the switch, tries the llama.cpp server unless the other backend is chosen, and then
 * hands a rewritten copy of the request to chat_turn for the local runtime. A pinned llama.cpp
 * ends the chain with an error that names both failures. The settings are read from the
 * environment on each call, so a change applies from the next fallback.
 */
#include "agent/local_fallback.hpp"

#include "agent/run_events.hpp"
#include "agent/turn_formats.hpp"
#include "base/env.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

constexpr const char* kDefaultFallbackModel = "qwen-coder-velto";
constexpr const char* kChatPath = "/v1/chat/completions";
constexpr double kLlamaTemperature = 0.15;

const char* backend_name(LocalBackend backend) {
  switch (backend) {
    case LocalBackend::llamacpp: return "llama.cpp";
    case LocalBackend::quarnex: return "Quarnex";
    // Leaves the switch for the return below, which names both backends in the order they are
    // tried.
    case LocalBackend::auto_chain: break;
  }
  return "llama.cpp, then Quarnex";
}

// The order of the names is their priority. A variable that is set but blank counts as unset, so
// the next name or the default model is used.
std::string first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = env_non_empty(name)) return *value;
  }
  return kDefaultFallbackModel;
}

void tell(const ChatTurnRequest& request, const std::string& token) {
  // Without an app there is no stream to write to, and the fallback runs silently.
  if (request.app) emit_agent_token(*request.app, request.id, token);
}

Result<AgentTurnReply> llamacpp_attempt(const ChatTurnRequest& request) {
  json body = {{"model", first_set({"LLAMA_CPP_MODEL", "ZADORUZA_LOCAL_FALLBACK_MODEL"})},
               {"messages", openai_messages_json(request.messages)},
               {"temperature", kLlamaTemperature},
               {"max_tokens", kTurnAnswerLimit}};
  // The tool fields are left out entirely when the turn offers no tools, rather than sent as an
  // empty list.
  if (!request.tools.empty()) {
    json tools = json::array();
    for (const auto& spec : request.tools) tools.push_back({{"type", "function"}, {"function", spec}});
    body["tools"] = std::move(tools);
    body["tool_choice"] = "auto";
  }
  auto reply = send_turn_request(http::Request::post_json(llamacpp_fallback_url(), dump_compact(body)), "llama.cpp",
                                 request.cancel);
  if (!reply) return reply.failure();
  AgentTurnReply parsed = parse_openai_reply(*reply, request.tools);
  // The text is shown in one piece after the whole reply has arrived. A reply holding just tool
  // calls has blank text and shows nothing.
  if (!text::is_blank(parsed.text)) tell(request, parsed.text + "\n");
  return parsed;
}

}  // namespace

LocalBackend local_fallback_backend() {
  std::string value = text::ascii_lower(text::trim(env::get("ZADORUZA_LOCAL_INFERENCE_BACKEND").value_or("auto")));
  if (value == "llamacpp" || value == "llama.cpp" || value == "llama-cpp") return LocalBackend::llamacpp;
  if (value == "quarnex" || value == "quarnex-local" || value == "ollama" || value == "ollama-local") {
    return LocalBackend::quarnex;
  }
  // An unknown value lands here too, so a misspelt setting still gets both attempts.
  return LocalBackend::auto_chain;
}

std::string llamacpp_fallback_url() {
  std::string url = env_non_empty("LOCAL_INFERENCE_URL").value_or("http://127.0.0.1:11434");
  // A full endpoint is used as it stands. A bare base gets the path added after its trailing
  // slashes are removed, which avoids a double slash.
  if (url.ends_with(kChatPath)) return url;
  return without_trailing_slashes(url) + kChatPath;
}

Result<AgentTurnReply> local_fallback_chat(const ChatTurnRequest& request, const std::string& error,
                                           const std::string& local_base_url) {
  if (request.kind == ProviderKind::quarnex) return fail(error);
  const LocalBackend backend = local_fallback_backend();
  const std::string label = provider_label(request.kind);
  tell(request, "\n" + label + " failed. Switching to local " + backend_name(backend) +
                    " coding fallback so I can keep helping. First I will check the local connection.\n"
                    "Original provider error: " + error + "\n\n");
  if (backend != LocalBackend::quarnex) {
    auto reply = llamacpp_attempt(request);
    if (reply) return reply;
    // Pinning means the local runtime is not tried, so the error must carry both the provider's
    // label and the llama.cpp detail.
    if (backend == LocalBackend::llamacpp) {
      return fail(label + " failed; pinned llama.cpp fallback also failed: " + reply.error());
    }
    tell(request, "\nllama.cpp fallback unavailable; trying quarnex.cpp. Detail: " + reply.error() + "\n\n");
  }
  // The copy keeps the messages, tools and cancel token, while everything tied to the failed
  // provider is replaced. Clearing the key and the URL override keeps the provider's credentials
  // and endpoint out of the local request.
  ChatTurnRequest local = request;
  local.kind = ProviderKind::quarnex;
  local.model = first_set({"ZADORUZA_LOCAL_FALLBACK_MODEL"});
  local.api_key.reset();
  local.url_override.reset();
  local.base_url = local_base_url;
  return chat_turn(local);
}

}  // namespace velto
