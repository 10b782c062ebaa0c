// The claude family of command-line assistant sessions.
#pragma once

#include "app/command.hpp"
#include "claude_session/cli_session.hpp"

namespace velto {

extern const SessionFamily kClaudeFamily;

CommandResult claude_session_start_command(CommandCall& call);
CommandResult claude_session_cancel_command(CommandCall& call);

}  // namespace velto
