/*
 * Builds the payloads of the status, token and done events and emits them through the app. Each
 * function is independent and keeps no state; the ordered JSON object keeps the members in the
 * order they are assigned. Empty token texts produce no event, while a done event is sent even
 * with an empty response.
 */
#include "agent/run_events.hpp"

#include "app/app.hpp"

namespace velto {

void emit_status_event(const App& app, const std::string& id, const std::string& status, const std::string& detail) {
  ordered_json payload;
  payload["id"] = id;
  payload["status"] = status;
  payload["detail"] = detail;
  app.emit("agent-status", payload);
}

void emit_token_event(const App& app, const std::string& id, std::string& pending) {
  if (pending.empty()) return;
  ordered_json payload;
  payload["id"] = id;
  payload["token"] = std::move(pending);
  // A moved-from string has an unspecified value, so this call is what guarantees the caller an
  // empty buffer for the next batch.
  pending.clear();
  app.emit("agent-token", payload);
}

void emit_agent_token(const App& app, const std::string& id, const std::string& token) {
  if (token.empty()) return;
  ordered_json payload;
  payload["id"] = id;
  payload["token"] = token;
  app.emit("agent-token", payload);
}

void emit_done_event(const App& app, const std::string& id, const std::string& run_id, const std::string& response,
                     bool aborted) {
  ordered_json payload;
  payload["id"] = id;
  payload["runId"] = run_id;
  payload["response"] = response;
  payload["aborted"] = aborted;
  app.emit("agent-done", payload);
}

}  // namespace velto
