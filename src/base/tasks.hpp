// Task primitives: cancellation tokens, a counting semaphore, channels, a growing task
// executor for asynchronous commands and one serial queue for synchronous ones.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace velto {

// Cooperative cancellation shared by a run or session and everything that waits for it.
class CancellationToken {
 public:
  static std::shared_ptr<CancellationToken> make() { return std::make_shared<CancellationToken>(); }

  void cancel();
  bool is_cancelled() const;

  // Runs `callback` once when cancelled (at once if already cancelled). Returns an id for
  // remove_callback; callbacks must be quick and must not call back into the token.
  uint64_t on_cancel(std::function<void()> callback);
  void remove_callback(uint64_t id);

  // Sleeps up to `duration`; returns true when woken by cancellation.
  bool wait_for(std::chrono::milliseconds duration) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool cancelled_ = false;
  uint64_t next_id_ = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks_;
};

using CancelToken = std::shared_ptr<CancellationToken>;

// Counting semaphore whose waiters are served in arrival order: a freed permit goes to the
// longest waiter, never to a newcomer. A waiter whose token fires leaves the queue.
class Semaphore {
 public:
  explicit Semaphore(size_t permits) : available_(permits) {}

  class Permit {
   public:
    Permit() = default;
    explicit Permit(Semaphore* owner) : owner_(owner) {}
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept;
    ~Permit() { release(); }
    void release();
    bool held() const { return owner_ != nullptr; }

   private:
    Semaphore* owner_ = nullptr;
  };

  // Blocks until a permit is free; an empty permit when `cancel` fires first.
  Permit acquire(const CancelToken& cancel = nullptr);
  // A permit only when one is free and nobody waits for it.
  std::optional<Permit> try_acquire();
  size_t available() const;
  size_t waiting() const;  // callers blocked in acquire

 private:
  struct Waiter {
    std::condition_variable woken;
    bool granted = false;
  };
  void give_back();
  void hand_on_locked();  // a freed permit: to the oldest waiter, else back to the pool
  mutable std::mutex lock_;
  std::deque<Waiter*> waiters_;  // oldest first
  size_t available_;  // free permits; never above zero while anyone waits
};

// Unbounded multi-producer channel; receivers block until an item or the close.
template <class T>
class Channel {
 public:
  void send(T item) {
    {
      std::lock_guard guard(lock_);
      if (closed_) return;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }

  void close() {
    {
      std::lock_guard guard(lock_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // nullopt once the channel is closed and drained.
  std::optional<T> receive() {
    std::unique_lock guard(lock_);
    ready_.wait(guard, [&] { return !items_.empty() || closed_; });
    return pop_locked();
  }

  // nullopt on time-out as well; `timed_out` tells the two apart.
  std::optional<T> receive_for(std::chrono::milliseconds timeout, bool* timed_out = nullptr) {
    std::unique_lock guard(lock_);
    bool ready = ready_.wait_for(guard, timeout, [&] { return !items_.empty() || closed_; });
    if (timed_out) *timed_out = !ready;
    return pop_locked();
  }

 private:
  std::optional<T> pop_locked() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

// Runs any number of tasks at once. Threads are reused when idle and created when all are
// busy, because a task may block for minutes (a streamed run, a child process).
class Executor {
 public:
  Executor() = default;
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void spawn(std::function<void()> task);

  // The process-wide executor (created on first use).
  static Executor& global();

 private:
  void worker_loop();
  std::mutex lock_;
  std::condition_variable work_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// One thread that runs posted work in arrival order, one item at a time.
class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> work);

 private:
  std::mutex lock_;
  std::condition_variable work_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velto
