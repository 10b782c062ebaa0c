// The three tools of the local tool server. Each answers one text: the result, a refusal
// beginning "BLOCKED: ", a failure beginning "ERROR: ", or a path-escape text.
#pragma once

#include <cstddef>
#include <string>

#include "base/json.hpp"

namespace velto::fennix {

// Captured output of "run" beyond this many bytes per stream is dropped (and said so).
inline constexpr size_t kRunOutputCap = 1024 * 1024;
// "read_file" refuses files larger than this rather than loading them whole.
inline constexpr size_t kReadFileCap = 32 * 1024 * 1024;

// {command, cwd}: runs the command line with /bin/sh -c in its own process group.
std::string run_tool(const json& args);
// {path}
std::string read_file_tool(const json& args);
// {path, content}
std::string write_file_tool(const json& args);

}  // namespace velto::fennix
