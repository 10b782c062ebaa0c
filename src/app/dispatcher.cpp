/*
 * Takes a call by name, finds its row, runs the body on the command queue or as a spawned task,
 * and passes the outcome to the call's resolve function. dispatch wraps invoke_handler, which
 * schedules run_command, and each path through them replies once.
 */
#include "app/dispatcher.hpp"

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>

namespace velto {

const CommandRow* find_command(const App& app, std::string_view name) {
  for (const auto& row : app.commands()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

void run_command(App& app, const CommandRow& row, Invocation& invocation) {
  auto reply_error = [&](const std::string& text) { invocation.resolve(false, ordered_json(text)); };
  if (row.body == nullptr) {
    reply_error("command " + std::string(row.name) + " is not available in this build");
    return;
  }
  const json* payload = invocation.payload ? &*invocation.payload : nullptr;
  CommandCall call(app, std::string(row.name), payload, invocation.window, &invocation.repeated);
  std::optional<CommandResult> result;
  try {
    result.emplace(row.body(call));
  } catch (const ArgumentError& e) {
    // ArgumentError is itself a std::exception, so it must be caught first or its text would gain
    // the "internal error" prefix.
    reply_error(e.what());
    return;
  } catch (const std::exception& e) {
    // A fault inside a body must not take the whole workspace down with it.
    reply_error(std::string("internal error in ") + std::string(row.name) + ": " + e.what());
    return;
  }
  if (result->ok()) {
    invocation.resolve(true, std::move(*result).value());
  } else {
    reply_error(result->error());
  }
}

bool invoke_handler(App& app, Invocation invocation) {
  const CommandRow* row = find_command(app, invocation.command);
  if (row == nullptr) return false;
  // The task can outlive this function, so it shares ownership of the call; app is captured by
  // reference and must outlive the task.
  auto shared = std::make_shared<Invocation>(std::move(invocation));
  auto task = [&app, row, shared] { run_command(app, *row, *shared); };
  if (row->mode == CommandMode::sync) {
    app.command_queue().post(task);
  } else {
    app.executor().spawn(task);  // a waiting body still replies once, from its own task
  }
  return true;
}

void dispatch(App& app, Invocation invocation) {
  // Copied first, because the move below leaves nothing to reply with when the name is unknown.
  auto resolve = invocation.resolve;
  std::string name = invocation.command;
  if (!invoke_handler(app, std::move(invocation))) {
    resolve(false, ordered_json("Command " + name + " not found"));
  }
}

}  // namespace velto
