/*
 * Exercises the concurrency helpers: cancellation tokens, a counting semaphore with a fair queue,
 * a channel and an executor. Tests with several queued waiters use Queue, which runs one thread
 * per waiter and records who got a permit and who was refused. Threads settle in their own time,
 * so those tests poll with eventually, and let_go frees the permits that served waiters hold.
 */
#include "base/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

namespace velto {
namespace {

using namespace std::chrono_literals;

TEST(Cancellation, CallbacksRunOnceAndLateOnesRunAtOnce) {
  auto token = CancellationToken::make();
  int calls = 0;
  uint64_t removed = token->on_cancel([&] { calls += 100; });
  token->on_cancel([&] { ++calls; });
  // The removed callback would add 100, so a total of 1 after two cancels shows that the removal
  // worked and that the other callback ran once.
  token->remove_callback(removed);
  token->cancel();
  token->cancel();
  EXPECT_EQ(calls, 1);
  token->on_cancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(token->wait_for(10s));  // returns at once
}

TEST(Semaphore, BoundsHoldersAndReleasesOnScopeExit) {
  Semaphore permits(2);
  auto a = permits.acquire();
  auto b = permits.acquire();
  EXPECT_FALSE(permits.try_acquire());
  b.release();
  EXPECT_TRUE(permits.try_acquire().has_value());  // taken and given back at once
  { auto c = permits.acquire(); }
  // Permit a is still held, while those of b and c have been given back.
  EXPECT_EQ(permits.available(), 1u);
}

TEST(Semaphore, CancelledWaitGivesAnEmptyPermit) {
  Semaphore permits(1);
  auto held = permits.acquire();
  auto token = CancellationToken::make();
  auto waiter = std::async(std::launch::async, [&] { return permits.acquire(token).held(); });
  std::this_thread::sleep_for(50ms);
  token->cancel();
  EXPECT_FALSE(waiter.get());
  // The sole permit is still with held, and the cancelled wait must not have added one.
  EXPECT_EQ(permits.available(), 0u);
}

// Polls until `ready` holds; false after a generous deadline.
template <class Condition>
bool eventually(Condition ready) {
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    if (ready()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look, in case the condition came true during the final sleep.
  return ready();
}

// Waiters that take a permit, note their number and keep it until let go.
class Queue {
 public:
  explicit Queue(Semaphore& permits) : permits_(permits) {}
  ~Queue() {
    // Must come before the joins: a served thread waits for released_ and would block its join for
    // good.
    let_go();
    for (auto& thread : threads_) thread.join();
  }

  // Starts a waiter and returns once it is known to wait in the queue.
  void arrive(int number, CancelToken cancel = nullptr) {
    // Read before the thread starts, so that one waiter more is the sign of its arrival. This
    // works while no permit is free and no other waiter leaves meanwhile; arriving one at a time
    // is what fixes the queue order.
    const size_t before = permits_.waiting();
    threads_.emplace_back([this, number, cancel] {
      auto permit = permits_.acquire(cancel);
      // Declared after the permit and so destroyed before it: lock_ is free again by the time the
      // permit goes back.
      std::unique_lock guard(lock_);
      if (!permit.held()) {
        refused_.push_back(number);
        return;
      }
      order_.push_back(number);
      changed_.notify_all();
      // The wait gives up lock_ but keeps the permit, so the thread occupies its place until
      // let_go. The predicate also covers a let_go that came earlier.
      changed_.wait(guard, [&] { return released_; });
    });
    ASSERT_TRUE(eventually([&] { return permits_.waiting() == before + 1; }));
  }

  void let_go() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
  }

  std::vector<int> served() {
    std::lock_guard guard(lock_);
    return order_;
  }

  std::vector<int> refused() {
    std::lock_guard guard(lock_);
    return refused_;
  }

 private:
  // Held by reference, so the semaphore must outlive this object and its threads.
  Semaphore& permits_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> order_;
  std::vector<int> refused_;
  // Stays true once set, so waiters served after let_go pass straight through.
  bool released_ = false;
  std::vector<std::thread> threads_;
};

TEST(Semaphore, WaitersAreServedInArrivalOrderAndNewcomersQueueBehindThem) {
  Semaphore permits(1);
  auto held = permits.acquire();
  Queue queue(permits);
  for (int number : {1, 2, 3, 4}) queue.arrive(number);
  held.release();
  // The freed permit already belongs to the first waiter, awake or not.
  EXPECT_FALSE(permits.try_acquire());
  ASSERT_TRUE(eventually([&] { return queue.served().size() == 1; }));
  // Number 1 keeps the single permit until let_go, which leaves 3 of the 4 waiting.
  EXPECT_EQ(permits.waiting(), 3u);
  // From here a served waiter leaves at once and hands the permit on, so the recorded order is the
  // queue order.
  queue.let_go();
  ASSERT_TRUE(eventually([&] { return queue.served().size() == 4; }));
  EXPECT_EQ(queue.served(), (std::vector<int>{1, 2, 3, 4}));
  ASSERT_TRUE(eventually([&] { return permits.available() == 1; }));
  EXPECT_EQ(permits.waiting(), 0u);
}

TEST(Semaphore, ACancelledWaiterLeavesTheQueueWithoutHoldingUpTheOthers) {
  Semaphore permits(2);
  auto first = permits.acquire();
  auto second = permits.acquire();
  Queue queue(permits);
  auto token = CancellationToken::make();
  queue.arrive(1);
  queue.arrive(2, token);
  queue.arrive(3);
  token->cancel();
  ASSERT_TRUE(eventually([&] { return queue.refused() == std::vector<int>{2}; }));
  EXPECT_EQ(permits.waiting(), 2u);
  first.release();
  ASSERT_TRUE(eventually([&] { return queue.served().size() == 1; }));
  // Number 1 still keeps its permit, so this second one goes to 3, past the place that 2 gave up.
  second.release();
  ASSERT_TRUE(eventually([&] { return queue.served().size() == 2; }));
  EXPECT_EQ(queue.served(), (std::vector<int>{1, 3}));
  queue.let_go();
  ASSERT_TRUE(eventually([&] { return permits.available() == 2; }));
  // A token that fired before the call never queues.
  EXPECT_FALSE(permits.acquire(token).held());
}

TEST(Channel, DeliversInOrderThenEndsAfterClose) {
  Channel<int> channel;
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) channel.send(i);
    channel.close();
  });
  // The loop compares each item with this running count, so a lost, doubled or swapped item fails.
  // It ends when the closed channel has nothing left.
  int expected = 0;
  while (auto item = channel.receive()) EXPECT_EQ(*item, expected++);
  producer.join();
  EXPECT_EQ(expected, 1000);
  bool timed_out = false;
  Channel<int> quiet;
  EXPECT_FALSE(quiet.receive_for(10ms, &timed_out));
  EXPECT_TRUE(timed_out);
}

TEST(Executor, RunsBlockingTasksConcurrently) {
  Executor executor;
  constexpr int kTasks = 16;
  std::atomic<int> arrived{0};
  std::promise<void> all_arrived;
  std::vector<std::future<void>> done;
  for (int i = 0; i < kTasks; ++i) {
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    executor.spawn([&, finished] {
      // Every task waits for all the others: this only ends if all run at once.
      if (++arrived == kTasks) all_arrived.set_value();
      while (arrived.load() < kTasks) std::this_thread::sleep_for(1ms);
      finished->set_value();
    });
  }
  // An executor that ran fewer than 16 tasks at once would leave them spinning and fail this wait.
  for (auto& f : done) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace velto
