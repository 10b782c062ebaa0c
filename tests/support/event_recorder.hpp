// Records the events an App emits and lets a test wait for the ones it expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.hpp"

namespace velto::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

class EventRecorder {
 public:
  explicit EventRecorder(App& app) {
    app.set_event_sink([this](const std::string& name, const nlohmann::ordered_json& payload) {
      {
        std::lock_guard guard(lock_);
        events_.push_back({name, payload});
      }
      changed_.notify_all();
    });
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }

  std::vector<RecordedEvent> named(const std::string& name) const {
    std::vector<RecordedEvent> out;
    for (auto& event : events()) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }

  // Waits until `ready` holds for the events so far; false on time-out. The predicate runs
  // without the lock held, so it may call the other accessors.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& ready,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock guard(lock_);
    for (;;) {
      auto snapshot = events_;
      guard.unlock();
      if (ready(snapshot)) return true;
      guard.lock();
      size_t seen = snapshot.size();
      if (!changed_.wait_until(guard, deadline, [&] { return events_.size() != seen; })) return false;
    }
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace velto::testing
