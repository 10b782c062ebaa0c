// What the tool server's tests share: a private home with a tool root, an application whose
// events are recorded (and whose pending asks are the server's), and the policy file.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "fennix_server/tool_server.hpp"
#include "support/test_env.hpp"

namespace velto::testing {

class ToolWorld {
 public:
  ToolWorld()
      : root(std::filesystem::canonical(home.root()) / "root"),
        root_env("FENNIX_EXEC_ROOT", root.string()),
        mode_env("FIRE_LINE_MODE", std::nullopt),
        kill_env("KILL_SWITCH", std::nullopt) {
    std::filesystem::create_directories(root);
    asks = register_session_states(app);
    state = std::make_shared<ToolServerState>(app, asks, "TestPath123");
    // An ask no test answers ends well before the test's own time-out.
    state->ask_timeout = std::chrono::seconds(20);
    app.set_event_sink([this](const std::string& event, const nlohmann::ordered_json& payload) {
      std::function<void(const nlohmann::ordered_json&)> answer;
      {
        std::lock_guard guard(lock_);
        events_.emplace_back(event, payload);
        if (event == "fennix-ask-permission") answer = on_ask;
      }
      changed_.notify_all();
      if (answer) answer(payload);
    });
  }

  void set_policy(const std::string& text) { write_text(home.root() / ".config" / "registry-roots.env", text); }

  // Waits for the `index`-th event of that name (from 0); its payload, or null at the deadline.
  nlohmann::ordered_json wait_event(const std::string& name, size_t index = 0,
                                    std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    std::unique_lock guard(lock_);
    nlohmann::ordered_json found;
    changed_.wait_for(guard, deadline, [&] {
      size_t seen = 0;
      for (const auto& [event, payload] : events_) {
        if (event == name && seen++ == index) {
          found = payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  size_t event_count(const std::string& name) {
    std::lock_guard guard(lock_);
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const auto& e) { return e.first == name; }));
  }

  TempHome home;
  std::filesystem::path root;
  ScopedEnv root_env;
  ScopedEnv mode_env;
  ScopedEnv kill_env;
  App app;
  std::shared_ptr<PendingAsks> asks;
  std::shared_ptr<ToolServerState> state;
  // Runs (on the asking thread) for every permission ask; set before the call that asks.
  std::function<void(const nlohmann::ordered_json&)> on_ask;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

}  // namespace velto::testing
