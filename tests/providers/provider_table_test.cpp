#include "providers/provider_table.hpp"

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::ScopedEnv;

TEST(ProviderTable, NamesResolveByTrimmedAsciiLowerCaseAliases) {
  const std::pair<const char*, ProviderKind> cases[] = {
      {" Claude ", ProviderKind::anthropic}, {"GPT", ProviderKind::openai},
      {"LM-Studio", ProviderKind::lmstudio}, {"google", ProviderKind::gemini},
      {"grok", ProviderKind::openrouter},    {"x-ai", ProviderKind::openrouter},
      {"xai", ProviderKind::xai},            {"codestral", ProviderKind::mistral},
      {"groq", ProviderKind::groq},          {"local_ai", ProviderKind::localai},
      {"llama.cpp", ProviderKind::llamacpp}, {"\u2003openai\u00a0", ProviderKind::openai},
      {"", ProviderKind::quarnex},           {"quarnex", ProviderKind::quarnex},
      {"ollama", ProviderKind::quarnex},     {"llama", ProviderKind::quarnex},
      // Only ASCII letters are lower-cased: a Kelvin sign does not become "k".
      {"\u212Aimi", ProviderKind::quarnex},  {"GRO\u212A", ProviderKind::quarnex},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(provider_kind(name), kind) << name;
}

TEST(ProviderTable, LabelsAndNamesFollowTheKindOrder) {
  const char* labels[] = {"Quarnex", "LM Studio", "LocalAI", "llama.cpp", "Anthropic", "OpenAI",
                          "Gemini",  "xAI",       "OpenRouter", "Mistral", "Groq"};
  const char* names[] = {"quarnex", "lmstudio", "localai", "llamacpp", "anthropic", "openai",
                         "gemini",  "xai",      "openrouter", "mistral", "groq"};
  for (size_t i = 0; i < kProviderKindCount; ++i) {
    EXPECT_STREQ(provider_label(static_cast<ProviderKind>(i)), labels[i]);
    EXPECT_STREQ(provider_name(static_cast<ProviderKind>(i)), names[i]);
  }
}

TEST(ProviderTable, ChatUrlsComeFromTheOverrideWhenNotBlankElseTheDefault) {
  ScopedEnv xai("ZADORUZA_XAI_URL", "   ");
  EXPECT_EQ(provider_chat_url(ProviderKind::xai), "https://api.x.ai/v1/chat/completions");
  ScopedEnv xai_set("ZADORUZA_XAI_URL", " http://127.0.0.1:9/v1/chat/completions ");
  EXPECT_EQ(provider_chat_url(ProviderKind::xai), " http://127.0.0.1:9/v1/chat/completions ");

  ScopedEnv openai("ZADORUZA_OPENAI_URL", std::nullopt);
  for (auto kind : {ProviderKind::quarnex, ProviderKind::openai, ProviderKind::gemini}) {
    EXPECT_EQ(provider_chat_url(kind), "https://api.openai.com/v1/chat/completions");
  }
  ScopedEnv openai_set("ZADORUZA_OPENAI_URL", "http://127.0.0.1:7/x");
  for (auto kind : {ProviderKind::quarnex, ProviderKind::openai, ProviderKind::gemini}) {
    EXPECT_EQ(provider_chat_url(kind), "http://127.0.0.1:7/x");
  }
  // An Anthropic key must never be routed to another vendor's endpoint.
  EXPECT_EQ(provider_chat_url(ProviderKind::anthropic), "https://api.anthropic.com/v1/messages");

  ScopedEnv lmstudio("ZADORUZA_LMSTUDIO_URL", std::nullopt);
  ScopedEnv localai("ZADORUZA_LOCALAI_URL", std::nullopt);
  ScopedEnv openrouter("ZADORUZA_OPENROUTER_URL", std::nullopt);
  ScopedEnv groq("ZADORUZA_GROQ_URL", std::nullopt);
  EXPECT_EQ(provider_chat_url(ProviderKind::lmstudio), "http://127.0.0.1:1234/v1/chat/completions");
  EXPECT_EQ(provider_chat_url(ProviderKind::localai), "http://127.0.0.1:8080/v1/chat/completions");
  EXPECT_EQ(provider_chat_url(ProviderKind::openrouter), "https://openrouter.ai/api/v1/chat/completions");
  EXPECT_EQ(provider_chat_url(ProviderKind::groq), "https://api.groq.com/openai/v1/chat/completions");
}

TEST(ProviderTable, KeysBelongToCloudKindsOnly) {
  AppConfig config;
  config.anthropic_key = "a";
  config.openai_key = "o";
  config.gemini_key = "g";
  config.xai_key = "x";
  config.openrouter_key = "r";
  config.mistral_key = "m";
  config.groq_key = "q";
  const char* expected[] = {nullptr, nullptr, nullptr, nullptr, "a", "o", "g", "x", "r", "m", "q"};
  for (size_t i = 0; i < kProviderKindCount; ++i) {
    auto key = provider_api_key(config, static_cast<ProviderKind>(i));
    if (expected[i] == nullptr) {
      EXPECT_FALSE(key) << i;
    } else {
      EXPECT_EQ(key, expected[i]) << i;
    }
  }
}

TEST(ProviderTable, ThinkingLevelIsForGemini3ModelsByCaseSensitiveMatch) {
  EXPECT_EQ(gemini_thinking_level("models/gemini-3-pro-preview"), "high");
  EXPECT_FALSE(gemini_thinking_level("Gemini-3-pro"));
  EXPECT_FALSE(gemini_thinking_level("gemini-2.5-pro"));
}

}  // namespace
}  // namespace velto
