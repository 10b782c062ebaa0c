// The eleven kinds of model provider and what the rest of the system asks about them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.hpp"

namespace velto {

struct AppConfig;

// Kinds 0 to 3 run on the loopback interface, 4 to 10 are cloud providers.
enum class ProviderKind : uint8_t {
  quarnex = 0,
  lmstudio = 1,
  localai = 2,
  llamacpp = 3,
  anthropic = 4,
  openai = 5,
  gemini = 6,
  xai = 7,
  openrouter = 8,
  mistral = 9,
  groq = 10,
};

inline constexpr size_t kProviderKindCount = 11;

// The kind a free-text provider name denotes; anything unknown is the local runtime.
ProviderKind provider_kind(std::string_view name);

// The configured key of a cloud kind; nothing for the local kinds.
std::optional<std::string> provider_api_key(const AppConfig& config, ProviderKind kind);

// The chat endpoint of a kind, its override variable read at every call.
std::string provider_chat_url(ProviderKind kind);

// The compiled-in chat endpoint of a kind, never its override variable (a fallback key is
// sent only to the vendor's public endpoint).
std::string provider_default_chat_url(ProviderKind kind);

// "Quarnex", "LM Studio", ... as used in every message about a provider.
const char* provider_label(ProviderKind kind);

// "quarnex", "lmstudio", ...: the names of the provider status record and of a run's keys.
const char* provider_name(ProviderKind kind);

// "high" for models that take a thinking level (their name contains "gemini-3").
std::optional<std::string> gemini_thinking_level(std::string_view model);

// A new client for one cloud or OpenAI-compatible request: 10 s to connect, no overall limit.
http::Client shared_http_client();

// Anthropic's messages endpoint. It has no override variable; tests point it at a fake.
std::string anthropic_messages_url();
void set_anthropic_base_for_tests(std::optional<std::string> base);

}  // namespace velto
