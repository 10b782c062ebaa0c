/*
 * Fetches the model names of one provider kind. The local runtime has its own path; for the
 * others, list_request chooses the URL and headers or fails for want of a key, and then one GET, a
 * status check and a size-limited JSON read follow. Error texts from the request onwards pass
 * through redact_key, because a cause, URL or reply might repeat the key.
 */
#include "model_access/model_lists.hpp"

#include <chrono>
#include <mutex>

#include "app/provider_secrets.hpp"
#include "base/http_client.hpp"
#include "base/text.hpp"
#include "providers/key_guard.hpp"
#include "quarnex_client/local_url.hpp"
#include "quarnex_client/model_list.hpp"

namespace velto {
namespace {

// Guards both overrides; the URL functions build their string while holding it, so they never read
// an override during a change.
std::mutex hosts_lock;
std::optional<std::string> anthropic_host_override;
std::optional<std::string> gemini_host_override;

std::string anthropic_models_url() {
  std::lock_guard guard(hosts_lock);
  return anthropic_host_override.value_or("https://api.anthropic.com") + "/v1/models";
}

std::string gemini_models_url() {
  std::lock_guard guard(hosts_lock);
  return gemini_host_override.value_or("https://generativelanguage.googleapis.com") + "/v1beta/models";
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The wording of a client or server error status, naming the status and the URL.
std::string status_error(long status, const std::string& url) {
  // Expects a status of 400 or more: 404 is worded as a client error, 503 as a server error.
  std::string text = status < 500 ? "HTTP status client error (" : "HTTP status server error (";
  text += http::status_text(status);
  text += ") for url (";
  text += url;
  text += ")";
  return text;
}

struct ListRequest {
  std::string url;
  http::Headers headers;
  bool cloud_vendor = false;  // Anthropic and Gemini name no URL when they cannot be reached
};

Result<ListRequest> list_request(ProviderKind kind, const std::optional<std::string>& key) {
  const std::string label = provider_label(kind);
  if (kind == ProviderKind::anthropic) {
    if (!key) return fail("ANTHROPIC_API_KEY not set");
    return ListRequest{anthropic_models_url(), {{"x-api-key", *key}, {"anthropic-version", "2023-06-01"}}, true};
  }
  if (kind == ProviderKind::gemini) {
    if (!key) return fail("GEMINI_API_KEY not set");
    return ListRequest{gemini_models_url(), {{"x-goog-api-key", *key}}, true};
  }
  // The list address is derived from the chat address: a URL ending in "/v1/chat/completions"
  // becomes one ending in "/v1/models". A URL without that part stays as it is.
  ListRequest request{replace_all(provider_chat_url(kind), "/chat/completions", "/models"), {}, false};
  // A key is sent whenever there is one, even to the kinds that can do without it.
  if (key) {
    request.headers.emplace_back("Authorization", "Bearer " + *key);
    return request;
  }
  bool keyless = kind == ProviderKind::lmstudio || kind == ProviderKind::localai || kind == ProviderKind::llamacpp;
  if (!keyless) return fail(label + " API key not set — export it before launching ZadorUZA.");
  return request;
}

}  // namespace

void set_model_list_hosts_for_tests(std::optional<std::string> anthropic_base, std::optional<std::string> gemini_base) {
  std::lock_guard guard(hosts_lock);
  anthropic_host_override = std::move(anthropic_base);
  gemini_host_override = std::move(gemini_base);
}

Result<std::vector<std::string>> list_provider_models(ProviderKind kind, const AppConfig& config) {
  if (kind == ProviderKind::quarnex) return list_local_models(config.local_base_url);
  const std::optional<std::string> key = provider_api_key(config, kind);
  auto request = list_request(kind, key);
  if (!request) return request.failure();
  const std::string label = provider_label(kind);
  // Shared by the refused channel and the failed send, so both read alike to the user.
  auto unreachable = [&](const std::string& cause) {
    std::string where = request->cloud_vendor ? label : label + " at " + request->url;
    return fail(redact_key("Cannot reach " + where + ": " + cause, key));
  };
  // Must come before the send, as the headers already hold the key. Requests without a key skip
  // this check.
  if (key) {
    if (auto refusal = key_channel_refusal(request->url)) return unreachable(*refusal);
  }

  http::Client client({.connect_timeout = std::chrono::seconds(6), .total_timeout = std::chrono::seconds(20)});
  http::Request get = http::Request::get(request->url);
  get.headers = request->headers;
  auto sent = client.send(get);
  if (!sent.response) return unreachable(sent.error);
  if (sent.response->status() >= 400) return fail(redact_key(status_error(sent.response->status(), request->url), key));
  auto reply = read_local_json(*sent.response, kModelListReplyLimit);
  if (!reply) return fail(redact_key(reply.error(), key));
  // Gemini lists its models under "models" with a "name"; the other kinds are read as "data" with
  // an "id".
  if (kind != ProviderKind::gemini) return json_model_ids(*reply, "data", "id");
  auto names = json_model_ids(*reply, "models", "name");
  for (auto& name : names) {
    // Gemini's names carry a resource prefix of 7 characters: "models/abc" becomes "abc". Names
    // without it are kept whole.
    if (text::starts_with(name, "models/")) name.erase(0, 7);
  }
  return names;
}

CommandResult list_provider_models_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  ProviderKind kind = provider_kind(call.args.text("provider"));
  auto models = list_provider_models(kind, with_saved_provider_keys(state->clone_config()));
  if (!models) return models.failure();
  return ordered_json(*models);
}

}  // namespace velto
