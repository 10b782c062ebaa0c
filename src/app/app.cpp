#include "app/app.hpp"

#include <nlohmann/json.hpp>

#include "app/event_backlog.hpp"

namespace velto {

App::App() : command_queue_(std::make_unique<SerialQueue>()) {
  // What the windows still have to run of the events emitted (the shell keeps it).
  states_.manage(std::make_shared<EventBacklog>());
}

App::~App() = default;

void App::set_event_sink(EventSink sink) {
  std::lock_guard guard(sink_lock_);
  sink_ = std::move(sink);
}

void App::emit(const std::string& event, const ordered_json& payload) const {
  EventSink sink;
  {
    std::lock_guard guard(sink_lock_);
    sink = sink_;
  }
  if (sink) sink(event, payload);
}

}  // namespace velto
