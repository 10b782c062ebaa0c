// The fire-line policy of the local tool server: the kill switch, the mode, the filter of
// destructive commands and the confinement of paths to the tool root. Nothing is cached:
// the policy file, the environment and the root are read on every call that needs them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velto::fennix {

// "~/.config/registry-roots.env" (relative to the working folder when there is no home).
std::filesystem::path fire_line_policy_file();

// The value of `key` in policy-file text: the first KEY=VALUE line whose trimmed key
// matches, its value trimmed and lower-cased. Lines starting with "#" or without "=" are
// skipped.
std::optional<std::string> policy_file_value(std::string_view text, std::string_view key);

// "full", "guarded" or "readonly". The policy file decides when it is readable, else the
// FIRE_LINE_MODE variable. Unless one of them says "full" or "readonly" (no mode at all, or
// a value that is not one of those), the server asks before it runs or writes anything
// ("guarded").
std::string fire_line_mode();

// On for "on", "1", "true" or "yes": the policy file's KILL_SWITCH line, else the variable.
bool kill_switch_on();

// FENNIX_EXEC_ROOT when it is set and not blank, else the user's desktop folder.
std::filesystem::path tool_server_root();

// The real path of `path` inside the tool root: relative paths are taken from the root;
// links and ".." are resolved on disk as far as the path exists, and lexically beyond. Fails
// with "path escapes ROOT (<root>): <path>" for anything that ends up outside the root.
Result<std::filesystem::path> resolve_under_root(const std::string& path);

// Whether the command matches the pattern of destructive commands (rm -rf, del /q, mkfs,
// dd if=, shutdown, ...), compared without regard to case.
bool is_destructive_command(std::string_view command);

}  // namespace velto::fennix
