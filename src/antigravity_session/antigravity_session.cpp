/*
 * Starts and cancels sessions of an external command-line program by handing the call's arguments
 * to the shared session functions. Both commands use the one managed AntigravitySessions map, so a
 * cancel finds a session by the id given at its start.
 */
#include "antigravity_session/antigravity_session.hpp"

namespace velto {

const SessionFamily kAntigravityFamily = {
    .program_variable = "ZADORUZA_AGY_CLI",
    .default_program = "agy",
    .event_name = "antigravity-session-event",
    .started_message = "antigravity session started",
};

CommandResult antigravity_session_start_command(CommandCall& call) {
  auto sessions = call.state<AntigravitySessions>("sessions");
  SessionStart start;
  start.session_id = call.args.text("sessionId");
  start.prompt = call.args.text("prompt");
  start.cwd = call.args.opt_text("cwd");
  start.args_before_prompt = {"--print"};
  return start_session(call.app, sessions, kAntigravityFamily, std::move(start));
}

CommandResult antigravity_session_cancel_command(CommandCall& call) {
  auto sessions = call.state<AntigravitySessions>("sessions");
  cancel_session(*sessions, call.args.text("sessionId"));
  // The reply does not tell whether a session was stopped.
  return ordered_json(nullptr);
}

}  // namespace velto
