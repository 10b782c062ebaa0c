// The events through which a run reports to every window. Emitting never fails a run.
#pragma once

#include <string>

namespace velto {

class App;

// "agent-status" {id, status, detail}; the run core's statuses are "retrieving", "warn",
// "streaming" and "error".
void emit_status_event(const App& app, const std::string& id, const std::string& status, const std::string& detail);

// "agent-token" {id, token} with the whole pending text, which is left empty; nothing when
// the pending text is empty.
void emit_token_event(const App& app, const std::string& id, std::string& pending);

// "agent-token" {id, token} with one progress text of an agent (announcements, tool lines,
// notices, streamed model text); nothing for an empty text.
void emit_agent_token(const App& app, const std::string& id, const std::string& token);

// "agent-done" {id, runId, response, aborted}.
void emit_done_event(const App& app, const std::string& id, const std::string& run_id, const std::string& response,
                     bool aborted);

}  // namespace velto
