// The command line: the start-up report path, the boot intent and the initial workspace.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/command.hpp"

namespace velto {

struct LocalBootIntent {
  bool startup = false;
  bool open_local_chat = false;
  std::string lane = "local";
  std::string engine = "quarnex";
  std::optional<std::string> hello;
};

ordered_json boot_intent_to_json(const LocalBootIntent& intent);

// The first non-blank "--smoke-out" value (trimmed), scanning from the program's path on.
std::optional<std::string> scan_smoke_out(const std::vector<std::string>& args);

// The boot flags of the arguments (the program's path included) and the greeting.
LocalBootIntent derive_boot_intent(const std::vector<std::string>& args, std::optional<std::string> greeting);

// "$LOCALAPPDATA/velto-ide/local_hello.txt", else "<temp>/velto-ide-local_hello.txt".
std::filesystem::path greeting_file_path();

// The trimmed greeting; none when the file is missing, unreadable, not UTF-8 or blank.
std::optional<std::string> read_greeting(const std::filesystem::path& path);

// The first argument after the program's path that does not begin with "-" and exists.
std::optional<std::string> initial_workspace(const std::vector<std::string>& args);

// The write-once boot-intent cell: the first store wins.
void store_boot_intent(const LocalBootIntent& intent);
std::optional<LocalBootIntent> stored_boot_intent();

// This process's arguments, read anew from the kernel.
std::vector<std::string> process_arguments();

CommandResult get_local_boot_intent_command(CommandCall& call);
CommandResult get_initial_workspace_command(CommandCall& call);

}  // namespace velto
