// The coder-model set-up: derives the agent's local coder model from its base model with
// fixed sampling parameters and a fixed system prompt, through the runtime's own tool.
#pragma once

#include <string>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "base/result.hpp"

namespace velto {

inline constexpr const char* kCoderBaseModel = "qwen2.5-coder:14b";
inline constexpr const char* kCoderModelfileName = "ZadorUZA.Modelfile";

std::string coder_system_prompt();
std::string coder_modelfile_text();

// Writes the model file into the private temporary folder and runs
// `quarnex create <name> -f <file>`; "Created '<name>'." on success.
Result<std::string> create_coder_model(const std::string& name);

// The whole set-up against the models the runtime lists.
Result<std::string> setup_coder_model(const AppConfig& config);

CommandResult setup_coder_model_command(CommandCall& call);

}  // namespace velto
