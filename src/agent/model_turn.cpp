/*
 * Performs one model turn and finds another route when it fails. The loop state is copied into a
 * request and sent; a refusal by a cloud provider is retried once if a fallback key is set in the
 * environment, and what still fails goes to the local fallback with the collected error text.
 * Cancellation is checked after each chat turn, so a cancelled run starts no further attempt. The
 * test endpoint is process-wide state, read and written under one lock.
 */
#include "agent/model_turn.hpp"

#include <array>
#include <mutex>

#include "agent/local_fallback.hpp"
#include "base/text.hpp"
#include "providers/gemini.hpp"

namespace velto {
namespace {

// Searched as substrings of the lower-cased error, so a mark must itself be lower case to match. A
// stem covers several wordings: "exhaust" matches "Resource exhausted".
constexpr std::array<std::string_view, 9> kRefusalMarks = {"429",   "401",     "403",          "529",       "rate limit",
                                                           "quota", "exhaust", "insufficient", "overloaded"};

std::mutex& seam_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string>& seam() {
  static std::optional<std::string> url;
  return url;
}

// Depends on the declaration order of ProviderKind: anthropic and the kinds with higher values
// count as cloud, so a new local kind has to come before it.
bool is_cloud(ProviderKind kind) { return static_cast<uint8_t>(kind) >= static_cast<uint8_t>(ProviderKind::anthropic); }

std::string fallback_key_variable(ProviderKind kind) {
  std::string name = provider_name(kind);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return "ZADORUZA_FALLBACK_" + name;
}

// The vendor's own public endpoint: a fallback key never goes to an override.
std::string public_endpoint(ProviderKind kind) {
  {
    // The string is copied out while the lock is held, so a concurrent
    // set_fallback_endpoint_for_tests cannot change it midway.
    std::lock_guard guard(seam_lock());
    if (seam()) return *seam();
  }
  return kind == ProviderKind::gemini ? std::string(kGeminiModelsBase) : provider_default_chat_url(kind);
}

}  // namespace

ChatTurnRequest turn_request(const LoopState& state) {
  ChatTurnRequest request;
  request.app = state.args.app;
  request.id = state.args.id;
  request.kind = state.args.kind;
  request.model = state.args.model;
  request.api_key = state.args.api_key;
  request.base_url = state.turn_url;
  request.messages = state.messages;
  request.tools = state.tools;
  request.cancel = state.args.cancel;
  return request;
}

bool is_refusal_error(const std::string& error) {
  std::string lower = text::to_lower(error);
  for (auto mark : kRefusalMarks) {
    if (text::contains(lower, mark)) return true;
  }
  return false;
}

Result<AgentTurnReply> model_turn(const LoopState& state) {
  const ChatTurnRequest request = turn_request(state);
  auto reply = chat_turn(request);
  if (reply || state.cancelled()) return reply;
  std::string error = reply.error();
  if (is_refusal_error(error) && is_cloud(request.kind)) {
    if (auto key = env_non_empty(fallback_key_variable(request.kind))) {
      loop_token(state, std::string("\n\U0001F501 ") + provider_label(request.kind) +
                            " route limited/refused \u2014 failing over to your fallback API key\u2026\n");
      // The retry differs from the first request only in key and address. The copy leaves
      // `request` untouched, because the local fallback below is given the original one.
      ChatTurnRequest retry = request;
      retry.api_key = key;
      retry.url_override = public_endpoint(request.kind);
      auto second = chat_turn(retry);
      if (second || state.cancelled()) return second;
      error += "; fallback key failed: " + second.error();
    }
  }
  return local_fallback_chat(request, error, state.args.chat_url);
}

void set_fallback_endpoint_for_tests(std::optional<std::string> url) {
  std::lock_guard guard(seam_lock());
  seam() = std::move(url);
}

}  // namespace velto
