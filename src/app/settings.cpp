/*
 * Converts the settings record between JSON and memory and keeps it in "settings.json" in the app
 * data folder. Loading checks UTF-8, parses, looks for repeated members and then decodes; content
 * that fails one of these steps is renamed aside and the default record is returned. Saving strips
 * credentials first, then serialises and replaces the file. The save command decodes its argument
 * with the same function as the file, so both are held to the same rules. Members the code does
 * not know travel in `extra` and are written back after the known ones.
 */
#include "app/settings.hpp"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/folders.hpp"
#include "base/records.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

// The order is part of the logic: decode_settings selects by index, with 0 to 5 for the key texts,
// 6 for the accounts, 7 for the path and 8 and 9 for the flags. Moving a name without changing
// those branches would store values in the wrong field.
constexpr std::array<const char*, 10> kSettingsKeys = {
    "anthropicKey", "openaiKey", "geminiKey", "openrouterKey", "mistralKey", "groqKey",
    "providerAccounts", "pelkPath", "pelkAutoStart", "pelkPreferRotatingProxy"};
// Must stay in the order of the `fields` pointers in decode_account, which pairs the two by index.
constexpr std::array<const char*, 5> kAccountKeys = {"accountId", "providerId", "ragNodeId", "accountLabel",
                                                     "route"};

template <size_t N>
bool is_one_of(const std::string& name, const std::array<const char*, N>& names) {
  for (const char* known : names) {
    if (name == known) return true;
  }
  return false;
}

Result<std::string> decode_text(const ordered_json& value) {
  if (!value.is_string()) return fail(invalid_type(json(value), "a string"));
  return value.get<std::string>();
}

// A missing member leaves its text empty, but a known member that is not a string, null included,
// fails the account and with it the whole settings record.
Result<ProviderAccount> decode_account(const ordered_json& value) {
  if (!value.is_object()) return fail(invalid_type(json(value), "struct ProviderAccount"));
  ProviderAccount account;
  std::string* fields[] = {&account.account_id, &account.provider_id, &account.rag_node_id,
                           &account.account_label, &account.route};
  for (const auto& [name, member] : value.items()) {
    bool known = false;
    for (size_t i = 0; i < kAccountKeys.size(); ++i) {
      if (name != kAccountKeys[i]) continue;
      auto text = decode_text(member);
      if (!text) return text.failure();
      *fields[i] = std::move(*text);
      known = true;
    }
    if (!known) account.extra[name] = json(member);
  }
  return account;
}

// Null reads as unset, just like a missing member, so the null that optional_to_json writes comes
// back unchanged.
Result<std::optional<bool>> decode_opt_bool(const ordered_json& value) {
  if (value.is_null()) return std::optional<bool>();
  if (!value.is_boolean()) return fail(invalid_type(json(value), "a boolean"));
  return std::optional<bool>(value.get<bool>());
}

std::string duplicate_text(const std::string& name) { return "duplicate field `" + name + "`"; }

// Only repeats of known names are refused: at the top level, where the path is empty, or inside an
// element of "providerAccounts", where it is that name followed by "[]". A second "route" in one
// account fails with "duplicate field `route`", while a repeated "theme" at the top level passes.
Status check_duplicates(const std::vector<DuplicateMember>& duplicates) {
  for (const auto& dup : duplicates) {
    if (dup.path.empty() && is_one_of(dup.name, kSettingsKeys)) return fail(duplicate_text(dup.name));
    bool in_account = dup.path.size() == 2 && dup.path[0] == "providerAccounts" && dup.path[1] == "[]";
    if (in_account && is_one_of(dup.name, kAccountKeys)) return fail(duplicate_text(dup.name));
  }
  return {};
}

ordered_json account_to_json(const ProviderAccount& account) {
  ordered_json out = ordered_json::object();
  out["accountId"] = account.account_id;
  out["providerId"] = account.provider_id;
  out["ragNodeId"] = account.rag_node_id;
  out["accountLabel"] = account.account_label;
  out["route"] = account.route;
  // `extra` must not hold one of the five names above, because this assignment would replace the
  // field's value. decode_account keeps to that by storing only unknown names there.
  for (const auto& [name, member] : account.extra.items()) out[name] = ordered_json(member);
  return out;
}

template <class T>
ordered_json optional_to_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The copy's name ends in the current time in milliseconds, so files set aside at different
// moments do not replace each other. The error code keeps a failed rename from throwing, and
// loading still goes on to the defaults.
void set_aside(const fs::path& file) {
  fs::path aside = file;
  aside += ".corrupt-" + std::to_string(now_unix_ms());
  std::error_code ec;
  fs::rename(file, aside, ec);
}

}  // namespace

// Members that are absent keep their defaults, and the first bad known member fails the whole
// record. Repeats have to be handed in separately, since a parsed object no longer shows them.
Result<UserSettings> decode_settings(const ordered_json& value, const std::vector<DuplicateMember>& duplicates) {
  if (!value.is_object()) return fail(invalid_type(json(value), "struct UserSettings"));
  if (auto dups = check_duplicates(duplicates); !dups) return dups.failure();
  UserSettings settings;
  std::string* keys[] = {&settings.anthropic_key, &settings.openai_key, &settings.gemini_key,
                         &settings.openrouter_key, &settings.mistral_key, &settings.groq_key};
  for (const auto& [name, member] : value.items()) {
    // The search stops at 10 when no name matches. So "groqKey" gives 5 and fills keys[5],
    // "pelkPath" gives 7, and "theme" gives 10 and goes to `extra`.
    size_t index = 0;
    while (index < kSettingsKeys.size() && name != kSettingsKeys[index]) ++index;
    if (index < 6) {
      auto text = decode_text(member);
      if (!text) return text.failure();
      *keys[index] = std::move(*text);
    } else if (index == 6) {
      if (!member.is_array()) return fail(invalid_type(json(member), "a sequence"));
      settings.provider_accounts.clear();
      for (const auto& item : member) {
        auto account = decode_account(item);
        if (!account) return account.failure();
        settings.provider_accounts.push_back(std::move(*account));
      }
    } else if (index == 7) {
      if (member.is_null()) {
        settings.pelk_path.reset();
      } else if (member.is_string()) {
        settings.pelk_path = member.get<std::string>();
      } else {
        return fail(invalid_type(json(member), "a string"));
      }
    } else if (index == 8 || index == 9) {
      auto flag = decode_opt_bool(member);
      if (!flag) return flag.failure();
      (index == 8 ? settings.pelk_auto_start : settings.pelk_prefer_rotating_proxy) = *flag;
    } else {
      settings.extra[name] = json(member);
    }
  }
  return settings;
}

ordered_json settings_to_json(const UserSettings& settings) {
  ordered_json out = ordered_json::object();
  out["anthropicKey"] = settings.anthropic_key;
  out["openaiKey"] = settings.openai_key;
  out["geminiKey"] = settings.gemini_key;
  out["openrouterKey"] = settings.openrouter_key;
  out["mistralKey"] = settings.mistral_key;
  out["groqKey"] = settings.groq_key;
  ordered_json accounts = ordered_json::array();
  for (const auto& account : settings.provider_accounts) accounts.push_back(account_to_json(account));
  out["providerAccounts"] = std::move(accounts);
  out["pelkPath"] = optional_to_json(settings.pelk_path);
  out["pelkAutoStart"] = optional_to_json(settings.pelk_auto_start);
  out["pelkPreferRotatingProxy"] = optional_to_json(settings.pelk_prefer_rotating_proxy);
  for (const auto& [name, member] : settings.extra.items()) {
    // An extra member that carries a known name is dropped here, so it cannot overwrite the
    // declared field written above.
    if (!is_one_of(name, kSettingsKeys)) out[name] = ordered_json(member);
  }
  return out;
}

// Works on its own copy, so the caller's record keeps its keys. Names are matched by substring
// after lower-casing: a string under "apiToken" goes, and so does one under "hotkeyMode". A new
// text setting that must survive saving needs a name without "key", "secret" or "token".
UserSettings without_credentials(UserSettings settings) {
  for (std::string* key : {&settings.anthropic_key, &settings.openai_key, &settings.gemini_key,
                           &settings.openrouter_key, &settings.mistral_key, &settings.groq_key}) {
    key->clear();
  }
  // Only string members go: numeric settings such as a token budget are not credentials.
  for (auto it = settings.extra.begin(); it != settings.extra.end();) {
    std::string name = text::ascii_lower(it.key());
    bool credential_name = text::contains(name, "key") || text::contains(name, "secret") || text::contains(name, "token");
    if (credential_name && it->is_string()) {
      // erase returns the member after the removed one, so only the other branch advances;
      // advancing here as well would skip a member.
      it = settings.extra.erase(it);
    } else {
      ++it;
    }
  }
  return settings;
}

// No folder, no file or unreadable bytes give the defaults and leave the disk alone. Only content
// that was read but is not valid UTF-8, does not parse or does not decode is set aside.
UserSettings load_settings() {
  auto folder = folders::app_data_folder();
  if (!folder) return {};
  fs::path file = *folder / "settings.json";
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  auto bytes = read_file(file);
  if (!bytes) return {};
  if (!text::is_valid_utf8(*bytes)) {
    set_aside(file);
    return {};
  }
  auto parsed = parse_json_strict(*bytes);
  if (!parsed) {
    set_aside(file);
    return {};
  }
  auto settings = decode_settings(parsed->value, parsed->duplicates);
  if (!settings) {
    set_aside(file);
    return {};
  }
  return std::move(*settings);
}

Status save_settings(const UserSettings& settings) {
  // Stripping happens here rather than in the callers, so the six keys reach the file as empty
  // texts whichever way a save is started.
  UserSettings clean = without_credentials(settings);
  auto folder = folders::app_data_folder();
  if (!folder) return fail("no app data dir: " + folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return fail("mkdir settings dir: " + ec.message());
  std::string text;
  // Serialising can throw, as nlohmann's dump does for text that is not valid UTF-8. Caught here,
  // it becomes a failure before the existing file is touched.
  try {
    text = dump_pretty(settings_to_json(clean));
  } catch (const std::exception& e) {
    return fail(std::string("serialize settings: ") + e.what());
  }
  if (auto written = write_text_atomic(*folder / "settings.json", text, FileAccess::owner_only); !written) {
    return fail("write settings.json: " + written.error());
  }
  return {};
}

CommandResult load_settings_command(CommandCall&) { return settings_to_json(load_settings()); }

// This replaces the file rather than merging into it: a known member missing from the call is
// saved with its default value.
CommandResult save_settings_command(CommandCall& call) {
  // Known members named twice in the call's text are refused, as in the file.
  const auto repeats = call.args.repeats_inside("settings");
  auto settings = call.args.record<UserSettings>(
      "settings", [&](const json& value) { return decode_settings(ordered_json(value), repeats); });
  if (auto saved = save_settings(settings); !saved) return saved.failure();
  return ordered_json(nullptr);
}

// The stored text is returned untrimmed, and a number or null under that name counts as not given.
// The name contains none of the words without_credentials looks for, so the setting survives
// saving.
std::string proxy_placeholder_key(const UserSettings& settings) {
  auto found = settings.extra.find("pelkPlaceholder");
  if (found != settings.extra.end() && found->is_string() && !text::is_blank(found->get<std::string>())) {
    return found->get<std::string>();
  }
  return kDefaultProxyPlaceholder;
}

}  // namespace velto
