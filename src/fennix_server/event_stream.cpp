/*
 * Formats server-sent events and hands them over through a mutex-guarded queue: send blocks on
 * room_ until take frees a slot or close ends the stream. Callbacks run after the lock is
 * released, so they may call back into the stream without deadlock.
 */
#include "fennix_server/event_stream.hpp"

namespace velto::fennix {

std::string format_sse_event(std::string_view name, std::string_view data) {
  std::string out = "event: ";
  out += name;
  out += "\n";
  // Empty data still gives one data line, and a trailing newline gives an extra empty one: "a\n"
  // becomes "data: a" and "data: ".
  size_t start = 0;
  for (;;) {
    size_t end = data.find('\n', start);
    out += "data: ";
    out += data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += "\n";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += "\n";
  return out;
}

bool EventStream::send(std::string_view name, std::string_view data) {
  std::string event = format_sse_event(name, data);
  std::function<void()> waker;
  {
    std::unique_lock guard(lock_);
    room_.wait(guard, [&] { return closed_ || events_.size() < capacity_; });
    if (closed_) return false;
    events_.push_back(std::move(event));
    // Copied under the lock, because close may clear the member before the call below.
    waker = waker_;
  }
  if (waker) waker();
  return true;
}

std::optional<std::string> EventStream::take() {
  std::optional<std::string> event;
  {
    std::lock_guard guard(lock_);
    if (events_.empty()) return std::nullopt;
    event = std::move(events_.front());
    events_.pop_front();
  }
  room_.notify_one();
  return event;
}

void EventStream::close() {
  std::function<void()> on_close;
  {
    std::lock_guard guard(lock_);
    if (closed_) return;
    closed_ = true;
    events_.clear();
    waker_ = nullptr;
    // Moved out under the lock; with the closed_ test above, this keeps the callback from running
    // twice.
    on_close = std::move(on_close_);
  }
  room_.notify_all();
  if (on_close) on_close();
}

bool EventStream::closed() const {
  std::lock_guard guard(lock_);
  return closed_;
}

size_t EventStream::queued() const {
  std::lock_guard guard(lock_);
  return events_.size();
}

void EventStream::set_waker(std::function<void()> waker) {
  std::lock_guard guard(lock_);
  if (!closed_) waker_ = std::move(waker);
}

void EventStream::set_on_close(std::function<void()> on_close) {
  std::lock_guard guard(lock_);
  if (!closed_) on_close_ = std::move(on_close);
}

}  // namespace velto::fennix
