// The models the local inference runtime can serve, asked through its OpenAI-style list
// first and its Ollama-style list second, across the candidate base URLs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace velto {

// The text under `item` of each object element of `reply[list]`, in order; a missing or
// non-array list gives nothing.
std::vector<std::string> json_model_ids(const json& reply, const char* list, const char* item);

Result<std::vector<std::string>> list_local_models(std::string_view configured_url);

CommandResult list_models_command(CommandCall& call);

}  // namespace velto
