/*
 * Keeps provider secrets in one JSON file, as a flat object from a "provider:account" key to the
 * secret text, and answers questions about them. Saving and deleting both go through
 * update_secret, which rewrites the whole file. Lookups build their key with provider_secret_key,
 * as writes do, so spelling differences in case or outer spaces do not matter. The file is read
 * anew on each call, so a saved key counts from the next call on. The status replies carry flags
 * and never the secrets.
 */
#include "app/provider_secrets.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/settings.hpp"
#include "base/records.hpp"
#include "base/text.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

Result<fs::path> provider_secrets_path() { return app_data_file("provider_secrets.json"); }

// The stored object, or an empty one when the file holds anything else (or nothing).
Result<json> read_secrets_object(const fs::path& path) {
  auto stored = read_json_file(path);
  if (!stored) return stored.failure();
  if (!stored->is_object()) return json::object();
  return std::move(*stored);
}

Status write_secrets(const fs::path& path, const json& secrets) {
  // Secrets stay readable by their owner only.
  return write_json_file(path, secrets, FileAccess::owner_only);
}

// Reads the whole object, changes one entry and writes it all back, so two overlapping updates
// could lose one of the changes. The save and delete commands are both sync rows, which run one at
// a time; keep that if their mode is ever changed.
CommandResult update_secret(std::string_view provider, std::string_view account,
                            const std::optional<std::string>& secret) {
  auto path = provider_secrets_path();
  if (!path) return path.failure();
  auto secrets = read_secrets_object(*path);
  if (!secrets) return secrets.failure();
  std::string key = provider_secret_key(provider, account);
  if (secret) {
    (*secrets)[key] = *secret;
  } else {
    // Erasing a key that is not there does nothing, so deleting an unknown secret still succeeds.
    secrets->erase(key);
  }
  if (auto written = write_secrets(*path, *secrets); !written) return written.failure();
  return ordered_json(nullptr);
}

}  // namespace

// Both parts are trimmed and lowercased, so " OpenAI " and "Default" give "openai:default".
// Changing this form would orphan the entries already stored.
std::string provider_secret_key(std::string_view provider, std::string_view account) {
  return text::to_lower(text::trim(provider)) + ":" + text::to_lower(text::trim(account));
}

// A failed read is returned as a failure and not as false, so callers can tell "no secret" from
// "could not look". A blank or non-string entry counts as no secret.
Result<bool> provider_secret_status(std::string_view provider, std::string_view account) {
  auto path = provider_secrets_path();
  if (!path) return path.failure();
  auto stored = read_json_file(*path);
  if (!stored) return stored.failure();
  if (!stored->is_object()) return false;
  auto found = stored->find(provider_secret_key(provider, account));
  return found != stored->end() && found->is_string() && !text::is_blank(found->get<std::string>());
}

// A saved key replaces the configured one, but a missing, blank or non-string entry leaves the
// configured value alone. If the file cannot be read, the config comes back unchanged, since this
// function has no way to report a failure.
AppConfig with_saved_provider_keys(AppConfig config) {
  using KeyField = std::optional<std::string> AppConfig::*;
  static constexpr std::pair<const char*, KeyField> kFields[] = {
      {"anthropic", &AppConfig::anthropic_key},   {"openai", &AppConfig::openai_key},
      {"gemini", &AppConfig::gemini_key},         {"xai", &AppConfig::xai_key},
      {"openrouter", &AppConfig::openrouter_key}, {"mistral", &AppConfig::mistral_key},
      {"groq", &AppConfig::groq_key},
  };
  auto path = provider_secrets_path();
  if (!path) return config;
  auto stored = read_json_file(*path);
  if (!stored || !stored->is_object()) return config;
  for (const auto& [provider, field] : kFields) {
    auto found = stored->find(provider_secret_key(provider, kSettingsKeyAccount));
    if (found == stored->end() || !found->is_string() || text::is_blank(found->get<std::string>())) continue;
    config.*field = found->get<std::string>();
  }
  return config;
}

CommandResult provider_status_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  ordered_json status = ordered_json::object();
  // A key saved in Settings makes its route usable as a configured one does.
  const AppConfig config = with_saved_provider_keys(state->clone_config());
  // These four are reported as usable without any check; only the routes below depend on a key.
  status["quarnex"] = true;
  status["lmstudio"] = true;
  status["localai"] = true;
  status["llamacpp"] = true;
  status["anthropic"] = config.anthropic_key.has_value();
  status["openai"] = config.openai_key.has_value();
  status["gemini"] = config.gemini_key.has_value();
  status["xai"] = config.xai_key.has_value();
  status["openrouter"] = config.openrouter_key.has_value();
  status["mistral"] = config.mistral_key.has_value();
  status["groq"] = config.groq_key.has_value();
  return status;
}

CommandResult provider_secret_status_command(CommandCall& call) {
  auto provider = call.args.text("provider");
  auto account = call.args.text("account");
  auto status = provider_secret_status(provider, account);
  if (!status) return status.failure();
  return ordered_json(*status);
}

CommandResult save_provider_secret_command(CommandCall& call) {
  auto provider = call.args.text("provider");
  auto account = call.args.text("account");
  auto secret = call.args.text("secret");
  // Only an entirely blank secret is refused; any other is stored exactly as given, outer spaces
  // included.
  if (text::is_blank(secret)) return fail("secret is empty");
  return update_secret(provider, account, secret);
}

CommandResult delete_provider_secret_command(CommandCall& call) {
  auto provider = call.args.text("provider");
  auto account = call.args.text("account");
  return update_secret(provider, account, std::nullopt);
}

// The text arguments must all be present but may be empty, and empty means not given in the checks
// below. Team, squad and rank are only echoed in the reply and play no part in the decision.
CommandResult validate_provider_account_acl_command(CommandCall& call) {
  auto provider_id = call.args.text("providerId");
  auto account_id = call.args.text("accountId");
  auto secret_slot = call.args.text("secretSlot");
  auto rag_node_id = call.args.text("ragNodeId");
  auto team = call.args.text("team");
  auto squad = call.args.text("squad");
  auto rank = call.args.opt_i64("rank");

  UserSettings settings = load_settings();
  const ProviderAccount* found = nullptr;
  for (const auto& account : settings.provider_accounts) {
    bool by_id = !account_id.empty() && account_id == account.account_id;
    // With a non-empty account id, by_id already covers this case, so it adds only a stored
    // account of that provider whose own id is empty too.
    bool by_provider = !provider_id.empty() && provider_id == account.provider_id && account_id == account.account_id;
    bool by_node = !rag_node_id.empty() && rag_node_id == account.rag_node_id;
    if (by_id || by_provider || by_node) {
      // The pointer refers into the local settings, which must stay unmodified while found is in
      // use.
      found = &account;
      break;
    }
  }
  std::string resolved = found && !found->account_id.empty() ? found->account_id
                         : !account_id.empty()               ? account_id
                                                             : "default";
  std::string label = found && !found->account_label.empty() ? found->account_label : resolved;
  // With no stored account the route is inferred from the request: a secret slot means a key is
  // expected, and no slot means a login.
  std::string route = found ? found->route : (!secret_slot.empty() ? "api-key" : "login");

  bool ok = true;
  json warning = nullptr;
  if (route == "api-key" && !secret_slot.empty()) {
    // The slot takes the provider's place in the key. With no match, an empty accountId and slot
    // "openai", the lookup is for "openai:default", and ok turns false if nothing is stored there.
    auto has_secret = provider_secret_status(secret_slot, resolved);
    if (!has_secret) return has_secret.failure();
    if (!*has_secret) {
      ok = false;
      warning = "provider account " + resolved + " uses api-key route but no saved secret exists for " + secret_slot;
    }
  }
  // A missing policy only warns and leaves ok true. Testing ok first keeps this text from
  // replacing the missing-secret warning.
  if (ok && !found && !provider_id.empty()) {
    warning = "no persisted provider-account policy found for " + provider_id + "; using launch request defaults";
  }
  json reply = {{"accountId", resolved}, {"accountLabel", label},  {"ok", ok},     {"providerId", provider_id},
                {"ragNodeId", rag_node_id}, {"rank", rank ? json(*rank) : json(nullptr)},
                {"squad", squad},           {"team", team},         {"warning", warning}};
  return ordered_json(reply);
}

}  // namespace velto
