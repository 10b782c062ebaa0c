// The settings record of "settings.json".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace velto {

struct ProviderAccount {
  std::string account_id;
  std::string provider_id;
  std::string rag_node_id;
  std::string account_label;
  std::string route;
  json extra = json::object();  // members the interface stores beside the five, kept so they round-trip
};

struct UserSettings {
  std::string anthropic_key;
  std::string openai_key;
  std::string gemini_key;
  std::string openrouter_key;
  std::string mistral_key;
  std::string groq_key;
  std::vector<ProviderAccount> provider_accounts;
  std::optional<std::string> pelk_path;
  std::optional<bool> pelk_auto_start;
  std::optional<bool> pelk_prefer_rotating_proxy;
  json extra = json::object();  // every other member, byte-sorted
};

// Decodes a settings object; the failure text reads like the JSON reader's.
// `duplicates` are the repeated member names found while parsing the text, if any.
Result<UserSettings> decode_settings(const ordered_json& value, const std::vector<DuplicateMember>& duplicates = {});

// The file form: known members in declared order, then the extra members byte-sorted.
ordered_json settings_to_json(const UserSettings& settings);

// Empties the six key texts and drops string members whose names suggest a credential.
UserSettings without_credentials(UserSettings settings);

// Reads "settings.json"; any problem gives the default record. A file that exists but does
// not load is renamed aside first, so a later save cannot destroy it.
UserSettings load_settings();

Status save_settings(const UserSettings& settings);

// The key that a provider routed through the rotating proxy holds when the user gave none:
// the setting "pelkPlaceholder" when it is a non-blank text, else the proxy's well-known default.
inline constexpr const char* kDefaultProxyPlaceholder = "vqffvt-def-mgys";
std::string proxy_placeholder_key(const UserSettings& settings);

CommandResult load_settings_command(CommandCall& call);
CommandResult save_settings_command(CommandCall& call);

}  // namespace velto
