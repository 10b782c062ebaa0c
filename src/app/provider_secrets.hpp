// Provider account secrets ("provider_secrets.json") and the provider commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "base/result.hpp"

namespace velto {

struct AppConfig;

// The account under which Settings saves the key it shows for a provider.
inline constexpr const char* kSettingsKeyAccount = "default";

// Provider and account, each trimmed and lower-cased, joined by one colon.
std::string provider_secret_key(std::string_view provider, std::string_view account);

// True when a non-blank secret is saved under the pair.
Result<bool> provider_secret_status(std::string_view provider, std::string_view account);

// The configuration with each cloud provider's key saved in Settings (under the provider's
// name and kSettingsKeyAccount, when not blank) in place of the configured one: the keys
// every request that takes a provider key uses. When the secrets file cannot be read, the
// configured keys stand.
AppConfig with_saved_provider_keys(AppConfig config);

CommandResult provider_status_command(CommandCall& call);
CommandResult provider_secret_status_command(CommandCall& call);
CommandResult save_provider_secret_command(CommandCall& call);
CommandResult delete_provider_secret_command(CommandCall& call);
CommandResult validate_provider_account_acl_command(CommandCall& call);

}  // namespace velto
