// The file and shell commands: folder listings and text files for the interface, and URLs,
// shortcuts and paths handed to the desktop.
#pragma once

#include <string>

#include "app/command.hpp"

namespace velto {

// Opens a URL or a path with the desktop; "opened <target>" or the failure text.
Result<std::string> explorer_open(const std::string& target);

CommandResult read_dir_contents_command(CommandCall& call);
CommandResult read_text_file_command(CommandCall& call);
CommandResult open_external_url_command(CommandCall& call);
CommandResult launch_desktop_shortcut_command(CommandCall& call);
CommandResult launch_gemini_fennix_command(CommandCall& call);
CommandResult reveal_path_command(CommandCall& call);

}  // namespace velto
