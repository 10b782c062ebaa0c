// The compiled-in base-weights manifest: each rung's weight file (digest, size, engine,
// sources) and each hardware tier (router mode, required rungs, escalation chain).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velto::weights {

// Parsed anew on every use; fails with "invalid base_weights_manifest: <parser message>".
Result<json> base_weights_manifest();

std::string_view compiled_manifest_text();

// Tests serve weight files from 127.0.0.1 under their own digests; nullopt restores the
// compiled-in manifest.
void set_manifest_for_testing(std::optional<std::string> text);

}  // namespace velto::weights
