/*
 * Pairs a blocked caller with an answer that arrives through a separate command, using a one-off
 * channel stored under a random id. The asker waits without holding the lock, so the resolver can
 * take it.
 */
#include "fennix_server/asks.hpp"

#include "app/app_state.hpp"
#include "base/uuid.hpp"

namespace velto {

bool ask_permission(App& app, PendingAsks& asks, const std::string& tool_name, const json& args,
                    std::chrono::milliseconds wait) {
  std::string request_id = random_uuid_v4();
  auto answer = std::make_shared<Channel<bool>>();
  {
    std::unique_lock guard(asks.lock);
    // Stored before the event goes out, so even an immediate answer finds its ask.
    asks.asks[request_id] = answer;
  }
  ordered_json payload = ordered_json::object();
  payload["request_id"] = request_id;
  payload["tool_name"] = tool_name;
  payload["args"] = ordered_json(args);
  app.emit("fennix-ask-permission", payload);

  auto allowed = answer->receive_for(wait);
  if (allowed && *allowed) return true;
  // Reached on a denial or a timeout. After a denial the resolver has already removed the entry
  // and the erase does nothing.
  std::unique_lock guard(asks.lock);
  asks.asks.erase(request_id);
  return false;
}

void resolve_fennix_ask(PendingAsks& asks, const std::string& request_id, bool allow) {
  std::shared_ptr<Channel<bool>> waiting;
  {
    std::unique_lock guard(asks.lock);
    auto found = asks.asks.find(request_id);
    if (found == asks.asks.end()) return;
    // The shared pointer keeps the channel alive for the send, even if the asker has just timed
    // out and left.
    waiting = std::move(found->second);
    asks.asks.erase(found);
  }
  waiting->send(allow);
}

CommandResult resolve_fennix_ask_command(CommandCall& call) {
  std::string request_id = call.args.text("requestId");
  bool allow = call.args.boolean("allow");
  auto asks = call.state<PendingAsks>("pending");
  resolve_fennix_ask(*asks, request_id, allow);
  return ordered_json(nullptr);
}

}  // namespace velto
