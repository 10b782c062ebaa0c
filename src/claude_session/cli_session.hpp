// Sessions of a command-line coding assistant: the program runs once with a prompt, and
// each line it writes reaches the windows as an event. The claude and agy families are
// this one machine with different constants.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/command.hpp"

namespace velto {

struct SessionFamily {
  const char* program_variable;  // names the program to run instead of the default
  const char* default_program;
  const char* event_name;
  const char* started_message;
};

// The bridge line: {"message":…,"subtype":…,"type":"bridge"} as compact text.
std::string bridge_line(const std::string& subtype, const std::string& message);

void emit_session_event(App& app, const SessionFamily& family, const std::string& session_id,
                        const std::string& line, bool synthetic);
void emit_bridge_event(App& app, const SessionFamily& family, const std::string& session_id,
                       const std::string& subtype, const std::string& message);

void unregister_session(SessionMap& sessions, const std::string& session_id);

struct SessionStart {
  std::string session_id;
  std::string prompt;
  std::optional<std::string> cwd;
  std::vector<std::string> args_before_prompt;
};

// Registers the session, starts the program and its two reading tasks; returns at once.
CommandResult start_session(App& app, const std::shared_ptr<SessionMap>& sessions, const SessionFamily& family,
                            SessionStart start);

// Cancels the session's token; the session task ends the program and reports it.
void cancel_session(SessionMap& sessions, const std::string& session_id);

}  // namespace velto
