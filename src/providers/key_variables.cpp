/*
 * Builds the list of key variable names from a fixed set plus the prefixed ones found in the
 * current environment.
 */
#include "providers/key_variables.hpp"

#include <array>

#include "base/env.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

constexpr std::array<const char*, 10> kKeyVariables{
    "ANTHROPIC_API_KEY",  "OPENAI_API_KEY",  "GEMINI_API_KEY", "GOOGLE_API_KEY", "XAI_API_KEY",
    "GROK_API_KEY",       "OPENROUTER_API_KEY", "MISTRAL_API_KEY", "GROQ_API_KEY", "VELTO_IDE_MASTER_KEY",
};

constexpr const char* kFallbackPrefix = "ZADORUZA_FALLBACK_";

}  // namespace

std::vector<std::string> provider_key_variables() {
  std::vector<std::string> names(kKeyVariables.begin(), kKeyVariables.end());
  for (const auto& entry : env::snapshot()) {
    // Cuts "ZADORUZA_FALLBACK_X=1" down to its name; an entry without "=" is taken whole.
    std::string name = entry.substr(0, entry.find('='));
    if (text::starts_with(name, kFallbackPrefix)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace velto
