/*
 * Runs programs in pseudo-terminals and routes input, size changes and kills to them by pane
 * identifier. Spawning registers the pane in the shared map, then starts two detached threads, one
 * carrying output and one reaping the program. Input, resize and kill take the map's lock just
 * long enough to find the pane, and act on its channel after releasing it. A pane leaves the map
 * through the kill command or through its own reader once output ends.
 */
#include "pty/terminal_commands.hpp"

#include <cerrno>
#include <filesystem>
#include <thread>

#include "app/app_state.hpp"
#include "base/env.hpp"
#include "base/process.hpp"
#include "base/records.hpp"
#include "pty/pty_pane.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

constexpr uint16_t kInitialRows = 30;
constexpr uint16_t kInitialCols = 100;
constexpr const char* kPrompt = "$E[36m(Jailed PTY)$E[0m $P$G ";
// The interface renders panes with a terminal emulator of the xterm family.
constexpr const char* kTerminalType = "xterm-256color";

std::string not_found(const std::string& pane_id) { return "pane " + pane_id + " not found"; }

std::string start_failure(const std::string& cli, const std::string& cause) {
  return "could not start " + cli + ": " + cause + " (installed + on PATH?)";
}

// A name without a slash is looked up along PATH only; a path is taken as given, relative
// to the core's own working folder.
std::optional<fs::path> resolve_program(const std::string& cli) {
  if (cli.find('/') == std::string::npos) return process::find_program(cli);
  std::error_code ec;
  // Made absolute here because the program may start in another folder, where a relative path
  // would mean something else. Whether the file exists is not checked at this point.
  fs::path absolute = fs::absolute(cli, ec);
  if (ec) return std::nullopt;
  return absolute;
}

// Replaces the first entry with this name or appends a new one. The "=" belongs to the prefix, so
// setting TERM leaves an entry such as TERMINFO=/x alone.
void set_variable(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  std::string prefix = name + "=";
  for (auto& entry : env) {
    if (entry.compare(0, prefix.size(), prefix) == 0) {
      entry = prefix + value;
      return;
    }
  }
  env.push_back(prefix + value);
}

// An entry "HOME=" yields an empty string, a missing one yields nothing; pane_folder has to rule
// out both.
std::optional<std::string> variable(const std::vector<std::string>& env, const std::string& name) {
  std::string prefix = name + "=";
  for (const auto& entry : env) {
    if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size());
  }
  return std::nullopt;
}

// Later settings win: the caller's members are applied last and can therefore override even TERM
// and PROMPT.
std::vector<std::string> pane_environment(const std::map<std::string, std::string>& members) {
  std::vector<std::string> env = env::snapshot();
  set_variable(env, "TERM", kTerminalType);
  set_variable(env, "PROMPT", kPrompt);
  for (const auto& [name, value] : members) set_variable(env, name, value);
  return env;
}

// The requested folder when it exists, else the child's home folder, else the core's own.
std::optional<fs::path> pane_folder(const std::optional<std::string>& cwd, const std::vector<std::string>& env) {
  // With an error code passed in, a folder that cannot be examined counts as absent instead of
  // throwing.
  std::error_code ec;
  if (cwd && fs::is_directory(*cwd, ec)) return fs::path(*cwd);
  if (auto home = variable(env, "HOME"); home && !home->empty() && fs::is_directory(*home, ec)) return fs::path(*home);
  return std::nullopt;
}

// Hands out a shared reference, so the channel stays alive after the lock is released even if the
// pane is removed meanwhile. Null means no such pane.
std::shared_ptr<PaneChannel> find_channel(AppState& state, const std::string& pane_id) {
  std::lock_guard guard(*state.terminals_lock);
  auto found = state.terminals->find(pane_id);
  return found == state.terminals->end() ? nullptr : found->second->channel;
}

// Both threads are detached and keep what they use alive through shared pointers. The app is the
// exception: it is passed by reference and must outlive the reader.
void start_pane_threads(App& app, AppState& state, const std::string& pane_id,
                        const std::shared_ptr<PaneChannel>& channel) {
  std::thread(pty_reader_loop, std::ref(app), pane_id, channel, state.terminals_lock, state.terminals).detach();
  // The waiter only reaps the program; the pane ends when its output does.
  std::thread([process = channel->process()] { process->wait(); }).detach();
}

}  // namespace

CommandResult term_spawn_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  std::string pane_id = call.args.text("paneId");
  std::string cli = call.args.text("cli");
  std::vector<std::string> args = call.args.text_list("args");
  std::optional<std::string> cwd = call.args.opt_text("cwd");
  std::map<std::string, std::string> env_members = call.args.text_map("env");

  std::string already_running = "pane " + pane_id + " is already running";
  {
    // A taken identifier is refused before any program is started. The lock is not held during the
    // spawn, so this check alone does not settle the matter; the insertion below does.
    std::lock_guard guard(*state->terminals_lock);
    if (state->terminals->count(pane_id) != 0) return fail(already_running);
  }
  auto program = resolve_program(cli);
  if (!program) return fail(start_failure(cli, os_error(ENOENT)));

  platform::PtyCommand command;
  command.program = *program;
  // The program sees the name as the caller gave it, not the resolved path: "sh" with "-c" and
  // "ls" becomes the argument list sh, -c, ls.
  command.argv.push_back(cli);
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env = pane_environment(env_members);
  // Must follow the environment, since the fallback folder is the HOME the child will see,
  // including one the caller supplied.
  command.cwd = pane_folder(cwd, command.env);
  command.rows = kInitialRows;
  command.cols = kInitialCols;
  auto spawned = platform::pty_spawn(command);
  if (spawned.error) {
    if (spawned.error->stage == platform::PtySpawnError::Stage::open) return fail("openpty: " + spawned.error->cause);
    return fail(start_failure(cli, spawned.error->cause));
  }

  auto channel = std::make_shared<PaneChannel>(spawned.process);
  {
    std::lock_guard guard(*state->terminals_lock);
    // Two spawns of one identifier can both pass the first check; the insertion lets one win and
    // leaves its pane untouched. The loser's program is killed and needs its own waiter, because
    // the usual threads are never started for it.
    if (!state->terminals->emplace(pane_id, std::make_shared<PtyPane>(channel)).second) {
      channel->kill();
      std::thread([process = channel->process()] { process->wait(); }).detach();
      return fail(already_running);
    }
  }
  // Started after the insertion: the reader of a program that exits at once must find its pane in
  // the map to remove it, or a dead entry would block the identifier.
  start_pane_threads(call.app, *state, pane_id, channel);
  return ordered_json(nullptr);
}

CommandResult term_input_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  std::string pane_id = call.args.text("paneId");
  std::string data = call.args.text("data");
  auto channel = find_channel(*state, pane_id);
  if (!channel) return fail(not_found(pane_id));
  // Success means the input was written or queued, not that the program has read it.
  if (auto written = channel->write(data); !written) return written.failure();
  return ordered_json(nullptr);
}

CommandResult term_resize_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  std::string pane_id = call.args.text("paneId");
  uint16_t rows = call.args.u16("rows");
  uint16_t cols = call.args.u16("cols");
  auto channel = find_channel(*state, pane_id);
  if (!channel) return fail(not_found(pane_id));
  if (auto resized = channel->resize(rows, cols); !resized) return fail("pty resize: " + resized.error());
  return ordered_json(nullptr);
}

CommandResult term_kill_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  std::string pane_id = call.args.text("paneId");
  // Declared outside the locked block so that the pane is not destroyed while the map's lock is
  // held.
  std::shared_ptr<PtyPane> pane;
  {
    std::lock_guard guard(*state->terminals_lock);
    auto found = state->terminals->find(pane_id);
    // Unlike input and resize, killing an unknown pane succeeds, so a kill that arrives after the
    // program has ended is no error.
    if (found == state->terminals->end()) return ordered_json(nullptr);
    pane = std::move(found->second);
    state->terminals->erase(found);
  }
  pane->channel->kill();
  return ordered_json(nullptr);  // dropping the pane closes it and its reader ends
}

}  // namespace velto
