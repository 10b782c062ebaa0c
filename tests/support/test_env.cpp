/*
 * Gives a test its own environment variables, working folder and home, and drives an App's
 * commands through to a reply. The scoped objects save the old state when made and put it back
 * when destroyed, so overlapping ones must end in reverse order. That state belongs to the whole
 * process, not to a thread. Typed calls and raw page messages meet in one dispatch helper, which
 * turns the command's resolve callback into a future, and the blocking calls then wait on that
 * future with a time limit.
 */
#include "support/test_env.hpp"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "app/dispatcher.hpp"
#include "commands/command_table.hpp"
#include "base/env.hpp"
#include "webui/bridge_protocol.hpp"

namespace velto::testing {

TempHome::TempHome() {
  // Must run before TMPDIR is changed below, since temp_directory_path reads it. mkdtemp
  // overwrites the six X in place, hence a mutable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "velto-test-XXXXXX").string();
  root_ = ::mkdtemp(pattern.data());
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
    // A variable that was not set is kept as an empty optional, so the destructor unsets it again
    // instead of leaving it set to "".
    saved_.emplace_back(name, env::get(name));
  }
  std::filesystem::create_directories(root_ / "tmp");
  env::set("HOME", root_.string());
  env::set("XDG_DATA_HOME", (root_ / "data").string());
  env::set("XDG_CONFIG_HOME", (root_ / "config").string());
  env::set("TMPDIR", (root_ / "tmp").string());
}

TempHome::~TempHome() {
  for (auto& [name, value] : saved_) {
    if (value) {
      env::set(name, *value);
    } else {
      env::unset(name);
    }
  }
  std::error_code ec;
  // A test may have taken permissions off the root; the owner needs them back before its entries
  // can be listed and deleted. Errors go to `ec`, so clean-up does not throw from a destructor.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempHome::data_folder() const { return root_ / "data" / "com.zadoruza.velto"; }

// `old_` reads `name_`, not the moved-from parameter; this relies on `name_` being declared first.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(env::get(name_)) {
  if (value) {
    env::set(name_, *value);
  } else {
    env::unset(name_);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    env::set(name_, *old_);
  } else {
    env::unset(name_);
  }
}

namespace {

std::future<Reply> start_invocation(App& app, Invocation invocation) {
  {
    // An application made by a test answers the product's commands unless it was given a
    // table of its own. Only the first call writes, under the lock.
    static std::mutex install_lock;
    std::lock_guard guard(install_lock);
    if (app.commands().empty()) install_commands(app);
  }
  // Shared with the callback, so a reply that comes after the waiter gave up still has a promise
  // to write to. A promise takes one value: a second resolve would throw.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  invocation.resolve = [promise](bool ok, const nlohmann::ordered_json& value) {
    promise->set_value(Reply{ok, value});
  };
  dispatch(app, std::move(invocation));
  return future;
}

Reply wait_for_reply(std::future<Reply> future, const std::string& command) {
  // Only a hang should reach this; a busy machine (sanitizers, other jobs) can be slow.
  if (future.wait_for(std::chrono::seconds(300)) != std::future_status::ready) {
    ADD_FAILURE() << "no reply from " << command;
    return Reply{false, "no reply"};
  }
  return future.get();
}

}  // namespace

std::future<Reply> start_call(App& app, const std::string& command, const nlohmann::json& payload) {
  Invocation invocation;
  invocation.command = command;
  invocation.payload = payload;
  return start_invocation(app, std::move(invocation));
}

Reply call(App& app, const std::string& command, const nlohmann::json& payload) {
  return wait_for_reply(start_call(app, command, payload), command);
}

Reply call_text(App& app, const std::string& message) {
  auto decoded = webui::decode_bridge_message(message);
  auto* invoke = decoded ? std::get_if<webui::InvokeMessage>(&*decoded) : nullptr;
  if (invoke == nullptr) {
    ADD_FAILURE() << "not a command message: " << message;
    return Reply{false, "not a command message"};
  }
  Invocation invocation;
  // Copied, while the arguments are moved, because `invoke->cmd` is read again below for the
  // time-out message.
  invocation.command = invoke->cmd;
  invocation.payload = std::move(invoke->args);
  invocation.repeated = std::move(invoke->repeated);
  return wait_for_reply(start_invocation(app, std::move(invocation)), invoke->cmd);
}

ScopedCwd::ScopedCwd(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace velto::testing
