// Records the events an App emits and lets a test wait for the ones it expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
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
  // The sink shares the record, so a background task of the App that emits after the test has
  // dropped its recorder (the App outlives it) writes into memory that is still there.
  explicit EventRecorder(App& app) {
    app.set_event_sink([record = record_](const std::string& name, const nlohmann::ordered_json& payload) {
      {
        std::lock_guard guard(record->lock);
        record->events.push_back({name, payload});
      }
      record->changed.notify_all();
    });
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard guard(record_->lock);
    return record_->events;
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
    std::unique_lock guard(record_->lock);
    for (;;) {
      auto snapshot = record_->events;
      guard.unlock();
      if (ready(snapshot)) return true;
      guard.lock();
      size_t seen = snapshot.size();
      if (!record_->changed.wait_until(guard, deadline, [&] { return record_->events.size() != seen; })) return false;
    }
  }

 private:
  struct Record {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<RecordedEvent> events;
  };
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

}  // namespace velto::testing
