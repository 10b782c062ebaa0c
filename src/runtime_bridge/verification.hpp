// Verification runs: deterministic git evidence about a workspace (status, diff statistics,
// a bounded diff) with a verdict and a provenance record. Runs no tests and changes nothing.
#pragma once

#include <optional>
#include <string>

#include "app/command.hpp"

namespace velto {

struct VerificationArgs {
  std::string prompt;
  std::string workspace;
  std::string preset;
  std::optional<uint64_t> timeout_ms;
  std::optional<uint64_t> max_tokens;
};

// Members absent or null take their defaults; a member of the wrong type is the reason text.
Result<VerificationArgs> decode_verification_args(const json& value);

// The record "zadoruza.verification_run.v2", or "verification requires a workspace path" /
// "verification workspace not found: <workspace>".
Result<json> run_verification(const VerificationArgs& args);

CommandResult run_verification_command(CommandCall& call);

}  // namespace velto
