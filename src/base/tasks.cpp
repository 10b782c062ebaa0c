/*
 * Blocks threads on a mutex and condition variable until a token fires, a permit frees up or work
 * arrives. `Semaphore::acquire` ties two of these together: it registers a hook on the
 * cancellation token so that a cancel wakes the queued waiter. Permits come back through
 * `Permit::release`, which hands them to the oldest waiter or returns them to the count.
 * `Executor` and `SerialQueue` both run tasks with their lock dropped, and their destructors let
 * the queue drain before joining.
 */
#include "base/tasks.hpp"

namespace velto {

void CancellationToken::cancel() {
  std::vector<std::pair<uint64_t, std::function<void()>>> to_run;
  {
    std::lock_guard guard(lock_);
    if (cancelled_) return;
    cancelled_ = true;
    to_run.swap(callbacks_);
  }
  changed_.notify_all();
  // Runs with the lock released. A semaphore waiter calls `is_cancelled` while holding the
  // semaphore's lock, and its hook takes that same lock, so calling hooks under the token's lock
  // could deadlock.
  for (auto& [id, callback] : to_run) callback();
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

uint64_t CancellationToken::on_cancel(std::function<void()> callback) {
  {
    std::lock_guard guard(lock_);
    if (!cancelled_) {
      uint64_t id = next_id_++;
      callbacks_.emplace_back(id, std::move(callback));
      return id;
    }
  }
  callback();
  return 0;
}

void CancellationToken::remove_callback(uint64_t id) {
  std::lock_guard guard(lock_);
  std::erase_if(callbacks_, [id](const auto& entry) { return entry.first == id; });
}

bool CancellationToken::wait_for(std::chrono::milliseconds duration) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, duration, [&] { return cancelled_; });
}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void Semaphore::Permit::release() {
  // The owner is cleared before the permit goes back, so a second release does nothing.
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->give_back();
}

Semaphore::Permit Semaphore::acquire(const CancelToken& cancel) {
  if (cancel && cancel->is_cancelled()) return Permit();
  std::unique_lock guard(lock_);
  if (available_ > 0) {
    --available_;
    return Permit(this);
  }
  // Shared with the cancel hook, which may still be running after this call has returned.
  auto me = std::make_shared<Waiter>();
  waiters_.push_back(me.get());
  // Must be unlocked here: on a token that has already fired, `on_cancel` runs the hook at once on
  // this thread, and the hook takes `lock_`.
  guard.unlock();
  uint64_t hook = 0;
  if (cancel) {
    hook = cancel->on_cancel([this, me] {
      std::lock_guard woken(lock_);
      me->woken.notify_one();
    });
  }
  guard.lock();
  const auto cancelled = [&] { return cancel && cancel->is_cancelled(); };
  me->woken.wait(guard, [&] { return me->granted || cancelled(); });
  bool keep = me->granted;
  // Cancellation wins over a grant. The waiter is still in the queue only if nobody granted it a
  // permit, since granting pops it.
  if (cancelled()) {
    keep = false;
    if (me->granted) {
      hand_on_locked();  // won just as the token fired: the next waiter gets it
    } else {
      std::erase(waiters_, me.get());
    }
  }
  guard.unlock();
  if (hook != 0) cancel->remove_callback(hook);
  return keep ? Permit(this) : Permit();
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard guard(lock_);
  // Checking the count is enough to respect the queue, because a freed permit raises it only when
  // nobody waits.
  if (available_ == 0) return std::nullopt;
  --available_;
  return Permit(this);
}

size_t Semaphore::available() const {
  std::lock_guard guard(lock_);
  return available_;
}

size_t Semaphore::waiting() const {
  std::lock_guard guard(lock_);
  return waiters_.size();
}

void Semaphore::give_back() {
  std::lock_guard guard(lock_);
  hand_on_locked();
}

void Semaphore::hand_on_locked() {
  if (waiters_.empty()) {
    ++available_;
    return;
  }
  // Straight to the oldest waiter, so nobody arriving meanwhile can take it.
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  next->granted = true;
  next->woken.notify_one();
}

Executor::~Executor() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void Executor::spawn(std::function<void()> task) {
  std::lock_guard guard(lock_);
  queue_.push_back(std::move(task));
  // A notified worker counts as idle until it wakes, so the queue length is compared too. With one
  // idle worker, a first task notifies it; a second spawned before it wakes gives 1 < 2 and starts
  // a thread.
  if (idle_ < queue_.size()) {
    threads_.emplace_back([this] { worker_loop(); });
  } else {
    work_.notify_one();
  }
}

void Executor::worker_loop() {
  std::unique_lock guard(lock_);
  for (;;) {
    ++idle_;
    work_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    // An empty queue after the wait means stopping; tasks still queued at that point are run
    // first.
    if (queue_.empty()) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    guard.unlock();
    task();
    guard.lock();
  }
}

Executor& Executor::global() {
  // Never destroyed: tasks may still run while the process exits.
  static Executor* executor = new Executor();
  return *executor;
}

SerialQueue::SerialQueue() {
  thread_ = std::thread([this] {
    std::unique_lock guard(lock_);
    for (;;) {
      work_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      // Unlocked so that work can be posted, even by the running item, without blocking.
      guard.unlock();
      work();
      guard.lock();
    }
  });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  work_.notify_all();
  thread_.join();
}

void SerialQueue::post(std::function<void()> work) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(work));
  }
  work_.notify_one();
}

}  // namespace velto
