// One open server-sent-event stream: a bounded queue of events between the tasks that
// produce them and the connection that writes them. Producers wait while it is full; the
// connection takes events as fast as its client reads them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velto::fennix {

// "event: <name>", one "data: " line per line of the data, and a blank line.
std::string format_sse_event(std::string_view name, std::string_view data);

class EventStream {
 public:
  explicit EventStream(size_t capacity) : capacity_(capacity) {}
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Queues one event, waiting while the queue is full. False once the stream is closed
  // (the client went away), in which case the event is dropped.
  bool send(std::string_view name, std::string_view data);

  // The connection's side: the next formatted event, if one is queued.
  std::optional<std::string> take();

  // Ends the stream: waiting and later senders fail. Runs the close callback once.
  void close();
  bool closed() const;
  size_t queued() const;

  // Called (without the stream's lock) whenever an event is queued.
  void set_waker(std::function<void()> waker);
  // Called once, when the stream closes.
  void set_on_close(std::function<void()> on_close);

 private:
  const size_t capacity_;
  mutable std::mutex lock_;
  std::condition_variable room_;
  std::deque<std::string> events_;
  bool closed_ = false;
  std::function<void()> waker_;
  std::function<void()> on_close_;
};

}  // namespace velto::fennix
