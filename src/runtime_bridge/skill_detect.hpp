// Workspace skill detection: marker files and repository-local SKILL.md files turned into
// skill signals. Reads names and existence only, never content.
#pragma once

#include <string>

#include "app/command.hpp"

namespace velto {

// The report "zadoruza.workspace_skill_detect.v1", or "workspace root is not a directory: <root>".
Result<json> workspace_skill_detect(const std::string& root);

CommandResult workspace_skill_detect_command(CommandCall& call);

}  // namespace velto
