// The application handle: what command bodies and background tasks reach the rest of the
// process through (managed states, events, the executor and the command thread).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <typeindex>

#include "base/json.hpp"
#include "base/tasks.hpp"

namespace velto {

struct CommandRow;  // app/dispatcher.hpp

// Managed states, looked up by their type. The first registration of a type wins.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard guard(lock_);
    states_.emplace(std::type_index(typeid(T)), std::move(state));
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard guard(lock_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex lock_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

class App {
 public:
  // Receives every event; the desktop shell forwards it to its windows, tests record it.
  using EventSink = std::function<void(const std::string& event, const ordered_json& payload)>;

  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  StateRegistry& states() { return states_; }

  // The commands this application answers, in lookup order (none until given).
  void set_commands(std::span<const CommandRow> rows) { commands_ = rows; }
  std::span<const CommandRow> commands() const { return commands_; }
  void set_event_sink(EventSink sink);

  // Sends an event to every window. Emitting never fails an operation.
  void emit(const std::string& event, const ordered_json& payload) const;

  Executor& executor() { return Executor::global(); }
  SerialQueue& command_queue() { return *command_queue_; }

 private:
  StateRegistry states_;
  std::span<const CommandRow> commands_;
  mutable std::mutex sink_lock_;
  EventSink sink_;
  std::unique_ptr<SerialQueue> command_queue_;
};

}  // namespace velto
