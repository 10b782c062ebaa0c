// Bounded, deterministic search of a workspace folder by path and by content: no index,
// no model. Folder links are never followed and names that are not UTF-8 come out lossily.
#pragma once

#include <optional>
#include <string>

#include "app/command.hpp"

namespace velto {

// The result record {"error", "indexed", "results", "scanned", "warning"}, or
// "search root is not a directory: <root>".
Result<json> path_search(const std::string& root, const std::string& query, std::optional<uint64_t> k,
                         std::optional<bool> include_content, std::optional<std::string> kind);

CommandResult path_search_command(CommandCall& call);

}  // namespace velto
