/*
 * Turns the start and cancel commands into calls on the shared session machine. Start copies the
 * call's arguments into a SessionStart, sets the flags that go before the prompt and passes the
 * kClaudeFamily constants along. Both commands use the same ClaudeSessions map, so a cancel finds
 * what a start registered.
 */
#include "claude_session/claude_session.hpp"

namespace velto {

const SessionFamily kClaudeFamily = {
    .program_variable = "ZADORUZA_CLAUDE_CLI",
    .default_program = "claude",
    .event_name = "claude-session-event",
    .started_message = "claude session started",
};

namespace {

// With stream-json the program writes one JSON object per line, which fits the line-by-line
// reading in cli_session.
const std::vector<std::string> kArguments = {"--print", "--output-format", "stream-json", "--verbose"};
const std::string kPartialMessages = "--include-partial-messages";

}  // namespace

CommandResult claude_session_start_command(CommandCall& call) {
  auto sessions = call.state<ClaudeSessions>("sessions");
  SessionStart start;
  start.session_id = call.args.text("sessionId");
  start.prompt = call.args.text("prompt");
  start.cwd = call.args.opt_text("cwd");
  bool include_partial = call.args.opt_bool("includePartial").value_or(false);
  start.args_before_prompt = kArguments;
  if (include_partial) start.args_before_prompt.push_back(kPartialMessages);
  return start_session(call.app, sessions, kClaudeFamily, std::move(start));
}

CommandResult claude_session_cancel_command(CommandCall& call) {
  auto sessions = call.state<ClaudeSessions>("sessions");
  cancel_session(*sessions, call.args.text("sessionId"));
  return ordered_json(nullptr);
}

}  // namespace velto
