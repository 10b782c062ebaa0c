#include "app/event_backlog.hpp"

#include "app/app.hpp"

namespace velto {

EventBacklog& event_backlog(App& app) {
  return *app.states().get<EventBacklog>();  // made with the app, lives as long as it
}

EventBacklog::Ticket EventBacklog::hold(size_t bytes) {
  {
    std::lock_guard guard(shared_->lock);
    shared_->bytes += bytes;
  }
  auto shared = shared_;
  // Points at the counter (never null, so a ticket tests true); the deleter only counts down.
  return Ticket(static_cast<void*>(shared.get()), [shared, bytes](void*) {
    {
      std::lock_guard guard(shared->lock);
      shared->bytes -= bytes;
    }
    shared->drained.notify_all();
  });
}

size_t EventBacklog::bytes() const {
  std::lock_guard guard(shared_->lock);
  return shared_->bytes;
}

bool EventBacklog::wait_for_room(size_t limit, const std::function<bool()>& stop, std::chrono::milliseconds recheck) {
  std::unique_lock guard(shared_->lock);
  while (shared_->bytes > limit) {
    guard.unlock();
    if (stop()) return false;
    guard.lock();
    shared_->drained.wait_for(guard, recheck, [&] { return shared_->bytes <= limit; });
  }
  guard.unlock();
  return !stop();
}

}  // namespace velto
