// Weight files fetched into the store: streamed into a partial file while they are hashed,
// checked against the manifest's SHA-256 and only then renamed to their digest name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "base/result.hpp"

namespace velto::weights {

struct FetchedWeights {
  std::string rung;
  std::string path;
  std::string sha256;
  uint64_t bytes = 0;
  bool downloaded = false;  // false when the file was already in the store
};

// Makes the rung's weight file present in the store's "blobs" folder and records it in the
// registry.
Result<FetchedWeights> fetch_weights(const std::filesystem::path& store, const std::string& rung);

// Fetches each rung in turn; outcomes are ignored (a rung stays missing until a later run).
void fetch_missing_rungs(const std::vector<std::string>& rungs, const std::filesystem::path& store);

// Partial downloads older than `min_age` that no download holds any more (a process that
// ended mid-download leaves them): removed.
void remove_abandoned_partials(const std::filesystem::path& blobs,
                               std::chrono::seconds min_age = std::chrono::seconds(60));

}  // namespace velto::weights

namespace velto {

CommandResult quarnex_ensure_base_weights_command(CommandCall& call);

}  // namespace velto
