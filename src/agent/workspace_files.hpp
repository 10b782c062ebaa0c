// The file access of the agent's tools: every path argument confined to the workspace by
// its real path, reads bounded, writes replaced atomically.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velto {

// The real path of a path argument inside the workspace. Refused as by
// `workspace_relative_path` (absolute, drive and share forms, ".."), and besides when a
// symbolic link on the way, followed to its end (also a dangling one), leaves the
// workspace's real folder. The target itself need not exist.
Result<std::filesystem::path> confine_workspace_path(const std::filesystem::path& workspace, std::string_view path);

// The text of a regular file, cut to `limit` bytes by `truncate_with_marker`. The whole file
// is read and must be valid UTF-8, though only the part shown is kept. Failures are the
// operating system's texts, or "stream did not contain valid UTF-8".
Result<std::string> read_text_prefix(const std::filesystem::path& path, size_t limit);

// Files larger than this are not read whole for an edit or a patch.
inline constexpr size_t kMaxEditableBytes = 64u * 1024 * 1024;

// The whole text of a regular file of at most kMaxEditableBytes, valid UTF-8.
Result<std::string> read_whole_text(const std::filesystem::path& path);

// Replaces the file atomically with the text, keeping its mode; parent folders are made.
Status write_workspace_file(const std::filesystem::path& path, std::string_view text);

}  // namespace velto
