// The events handed to the windows that their pages have not run yet, in bytes of script.
//
// The shell holds a ticket for each event until every page it went to has run it (or is
// gone). A producer that can outrun the pages, a terminal pane's program above all, waits
// while the backlog is high, as a terminal emulator stops reading its program while its
// screen is behind; with no window listening nothing is held and nobody waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace velto {

class App;

class EventBacklog {
 public:
  // Counts `bytes` until the ticket and every copy of it are gone.
  using Ticket = std::shared_ptr<void>;
  Ticket hold(size_t bytes);

  size_t bytes() const;

  // Blocks while more than `limit` bytes are held. `stop` is asked at least every
  // `recheck` and ends the wait early; returns false then.
  bool wait_for_room(size_t limit, const std::function<bool()>& stop,
                     std::chrono::milliseconds recheck = std::chrono::milliseconds(50));

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable drained;
    size_t bytes = 0;
  };
  // Tickets keep the counter alive, so one released after its app is gone harms nothing.
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// The app's backlog, one per app (a managed state made with the app).
EventBacklog& event_backlog(App& app);

}  // namespace velto
