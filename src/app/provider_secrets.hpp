// Provider account secrets ("provider_secrets.json") and the provider commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "base/result.hpp"

namespace velto {

// Provider and account, each trimmed and lower-cased, joined by one colon.
std::string provider_secret_key(std::string_view provider, std::string_view account);

// True when a non-blank secret is saved under the pair.
Result<bool> provider_secret_status(std::string_view provider, std::string_view account);

// The account's stored secret when it is not blank; nothing when none is stored or the
// secrets file cannot be read (a run then falls back to the configured key).
std::optional<std::string> stored_provider_secret(std::string_view provider, std::string_view account);

CommandResult provider_status_command(CommandCall& call);
CommandResult provider_secret_status_command(CommandCall& call);
CommandResult save_provider_secret_command(CommandCall& call);
CommandResult delete_provider_secret_command(CommandCall& call);
CommandResult validate_provider_account_acl_command(CommandCall& call);

}  // namespace velto
