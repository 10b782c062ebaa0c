// The command dispatcher's mechanics: finding a command's row in the application's table,
// decoding and running its body, and answering exactly once. The product's table itself is
// assembled above the subsystems (commands/command_table.hpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"

namespace velto {

enum class CommandMode {
  sync,   // on the command thread, one at a time, in arrival order
  waits,  // synchronous to its caller, but its body waits on the outside world (a child
          // program, the network, a peer's answer, a long timer): it runs as a task of its
          // own, so no other command queues behind that wait
  async,  // spawned as a task
};

struct CommandRow {
  std::string_view name;
  CommandMode mode;
  CommandBody body;  // null until the command is built
};

// Finds a row of the application's table by exact name (case-sensitive, no trimming).
const CommandRow* find_command(const App& app, std::string_view name);

struct Invocation {
  std::string command;
  std::optional<json> payload;  // nullopt stands for a raw byte payload
  std::string window = "main";
  // Called exactly once: ok with the result, or not ok with the failure text as a JSON string.
  std::function<void(bool ok, const ordered_json& value)> resolve;
  std::vector<DuplicateMember> repeated;  // members the payload's text named twice (see ArgReader)
};

// Synchronous commands run one at a time on the application's command thread; waiting and
// asynchronous ones are spawned as tasks. Returns false, without replying, for an unknown name.
bool invoke_handler(App& app, Invocation invocation);

// As the shell calls it: an unknown name is rejected with "Command {} not found".
void dispatch(App& app, Invocation invocation);

// Decodes and runs one command body on the calling thread, turning every failure into the
// reply text. Used by every mode.
void run_command(App& app, const CommandRow& row, Invocation& invocation);

}  // namespace velto
