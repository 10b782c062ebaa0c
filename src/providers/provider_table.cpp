/*
 * Maps provider names to kinds, and kinds to labels, keys and endpoints. Most lookups read one
 * constant table indexed by the kind's number, with an environment variable able to override the
 * endpoint. Anthropic's endpoint is built separately from a replaceable base, the only mutable
 * state here, which a mutex guards. The HTTP client settings and Gemini's thinking level are also
 * decided here.
 */
#include "providers/provider_table.hpp"

#include <mutex>

#include "app/app_state.hpp"
#include "base/env.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

// One provider's entry. Its place in kRows must equal the kind's numeric value, and both URL
// fields are null for Anthropic, whose endpoint is not read from the table.
struct Row {
  const char* name;
  const char* label;
  const char* url_variable;  // the chat endpoint's override
  const char* default_url;
};

constexpr const char* kOpenAiChat = "https://api.openai.com/v1/chat/completions";

// Kinds 0, 4 and 6 stream through their own dialects with their own endpoints; for any
// other caller kinds 0 and 6 share OpenAI's entry, and kind 4 answers Anthropic's own
// endpoint so its key can never be routed to another vendor.
constexpr Row kRows[kProviderKindCount] = {
    {"quarnex", "Quarnex", "ZADORUZA_OPENAI_URL", kOpenAiChat},
    {"lmstudio", "LM Studio", "ZADORUZA_LMSTUDIO_URL", "http://127.0.0.1:1234/v1/chat/completions"},
    {"localai", "LocalAI", "ZADORUZA_LOCALAI_URL", "http://127.0.0.1:8080/v1/chat/completions"},
    {"llamacpp", "llama.cpp", "ZADORUZA_LLAMACPP_URL", "http://127.0.0.1:8080/v1/chat/completions"},
    {"anthropic", "Anthropic", nullptr, nullptr},
    {"openai", "OpenAI", "ZADORUZA_OPENAI_URL", kOpenAiChat},
    {"gemini", "Gemini", "ZADORUZA_OPENAI_URL", kOpenAiChat},
    {"xai", "xAI", "ZADORUZA_XAI_URL", "https://api.x.ai/v1/chat/completions"},
    {"openrouter", "OpenRouter", "ZADORUZA_OPENROUTER_URL", "https://openrouter.ai/api/v1/chat/completions"},
    {"mistral", "Mistral", "ZADORUZA_MISTRAL_URL", "https://api.mistral.ai/v1/chat/completions"},
    {"groq", "Groq", "ZADORUZA_GROQ_URL", "https://api.groq.com/openai/v1/chat/completions"},
};

const Row& row(ProviderKind kind) {
  auto index = static_cast<size_t>(kind);
  // A number outside the table gets OpenAI's entry, so the array is not read past its end.
  return kRows[index < kProviderKindCount ? index : static_cast<size_t>(ProviderKind::openai)];
}

struct Alias {
  const char* name;
  ProviderKind kind;
};

// Checked in this order; "grok" and "x-ai" are OpenRouter's, only "xai" is xAI's.
constexpr Alias kAliases[] = {
    {"anthropic", ProviderKind::anthropic}, {"claude", ProviderKind::anthropic},
    {"openai", ProviderKind::openai},       {"gpt", ProviderKind::openai},
    {"gemini", ProviderKind::gemini},       {"google", ProviderKind::gemini},
    {"xai", ProviderKind::xai},             {"grok", ProviderKind::openrouter},
    {"x-ai", ProviderKind::openrouter},     {"openrouter", ProviderKind::openrouter},
    {"mistral", ProviderKind::mistral},     {"codestral", ProviderKind::mistral},
    {"groq", ProviderKind::groq},           {"lmstudio", ProviderKind::lmstudio},
    {"lm-studio", ProviderKind::lmstudio},  {"lm_studio", ProviderKind::lmstudio},
    {"localai", ProviderKind::localai},     {"local-ai", ProviderKind::localai},
    {"local_ai", ProviderKind::localai},    {"llamacpp", ProviderKind::llamacpp},
    {"llama.cpp", ProviderKind::llamacpp},  {"llama-cpp", ProviderKind::llamacpp},
    {"llama_cpp", ProviderKind::llamacpp},
};

// A function-local static is created on first use, thread-safely, so the lock works even during
// other globals' initialisation.
std::mutex& anthropic_seam_lock() {
  static std::mutex lock;
  return lock;
}

// Holds the replacement base, if any; hold anthropic_seam_lock while using the returned reference.
std::optional<std::string>& anthropic_seam() {
  static std::optional<std::string> base;
  return base;
}

}  // namespace

ProviderKind provider_kind(std::string_view name) {
  // Case and surrounding blanks do not matter: " Claude " becomes "claude" and gives Anthropic. An
  // unknown or empty name falls through to quarnex.
  std::string key = text::ascii_lower(text::trim(name));
  for (const auto& alias : kAliases) {
    if (key == alias.name) return alias.kind;
  }
  return ProviderKind::quarnex;
}

std::optional<std::string> provider_api_key(const AppConfig& config, ProviderKind kind) {
  switch (kind) {
    case ProviderKind::anthropic: return config.anthropic_key;
    case ProviderKind::openai: return config.openai_key;
    case ProviderKind::gemini: return config.gemini_key;
    case ProviderKind::xai: return config.xai_key;
    case ProviderKind::openrouter: return config.openrouter_key;
    case ProviderKind::mistral: return config.mistral_key;
    case ProviderKind::groq: return config.groq_key;
    // Quarnex and the three local kinds have no key in the configuration.
    default: return std::nullopt;
  }
}

std::string provider_chat_url(ProviderKind kind) {
  // Must come before the table lookup, because Anthropic's row has null URL fields that cannot be
  // made into a string.
  if (kind == ProviderKind::anthropic) return anthropic_messages_url();
  const Row& entry = row(kind);
  // A blank override counts as unset, so the default URL is used.
  if (auto value = env::get_nonblank(entry.url_variable)) return *value;
  return entry.default_url;
}

// Ignores the environment overrides that provider_chat_url honours, though a replaced Anthropic
// base still applies.
std::string provider_default_chat_url(ProviderKind kind) {
  if (kind == ProviderKind::anthropic) return anthropic_messages_url();
  return row(kind).default_url;
}

const char* provider_label(ProviderKind kind) { return row(kind).label; }

const char* provider_name(ProviderKind kind) { return row(kind).name; }

std::optional<std::string> gemini_thinking_level(std::string_view model) {
  // Matches anywhere in the name, so a prefix such as "models/" does no harm.
  if (text::contains(model, "gemini-3")) return "high";
  return std::nullopt;
}

// Builds a new client on every call; what callers share is the settings, with a limit of ten
// seconds for connecting.
http::Client shared_http_client() {
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  return http::Client(options);
}

std::string anthropic_messages_url() {
  std::lock_guard guard(anthropic_seam_lock());
  // The text is copied while the lock is held, so a later change of base cannot affect it. The
  // base must have no trailing slash, since "/v1/messages" is appended as is.
  return anthropic_seam().value_or("https://api.anthropic.com") + "/v1/messages";
}

// Passing nullopt brings back the public base; the setting is process-wide and lasts until the
// next call.
void set_anthropic_base_for_tests(std::optional<std::string> base) {
  std::lock_guard guard(anthropic_seam_lock());
  anthropic_seam() = std::move(base);
}

}  // namespace velto
