// The models each provider offers, for the interface's model picker: the local runtime's own
// list, or one GET of the provider's model-list endpoint with its key.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "base/result.hpp"
#include "providers/provider_table.hpp"

namespace velto {

// Asks with the key `config` holds for the kind.
Result<std::vector<std::string>> list_provider_models(ProviderKind kind, const AppConfig& config);

// The command takes the key saved in Settings before the configured one, as runs do.
CommandResult list_provider_models_command(CommandCall& call);

// The fixed Anthropic and Gemini API hosts; tests point them at a local server.
void set_model_list_hosts_for_tests(std::optional<std::string> anthropic_base, std::optional<std::string> gemini_base);

}  // namespace velto
