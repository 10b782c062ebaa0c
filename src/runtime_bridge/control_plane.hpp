// Read-only status of the external model-evaluation control plane, built from its model
// cards and run records (newline-delimited JSON files in its system folder).
#pragma once

#include <filesystem>
#include <vector>

#include "app/command.hpp"

namespace velto {

// The JSON values of the file's first 200 lines that parse (blank and broken lines count
// towards the 200); an empty list when the file cannot be read as UTF-8 text.
std::vector<json> read_ndjson_records(const std::filesystem::path& path);

// {"bytes", "exists", "modifiedUnixMs", "parsedLines", "path", "totalLines"}.
json file_stats(const std::filesystem::path& path);

// The mean of the number members of an object, else null.
json mean_of_numbers(const json* value);

// The record "zadoruza.holmvane_control_plane_status.v1" for the folder; never fails.
json holmvane_control_plane_status(const std::filesystem::path& system_folder);
json holmvane_control_plane_status();

CommandResult holmvane_control_plane_status_command(CommandCall& call);

}  // namespace velto
