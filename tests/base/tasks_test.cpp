#include "base/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace velto {
namespace {

using namespace std::chrono_literals;

TEST(Cancellation, CallbacksRunOnceAndLateOnesRunAtOnce) {
  auto token = CancellationToken::make();
  int calls = 0;
  uint64_t removed = token->on_cancel([&] { calls += 100; });
  token->on_cancel([&] { ++calls; });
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
  EXPECT_EQ(permits.available(), 0u);
}

TEST(Channel, DeliversInOrderThenEndsAfterClose) {
  Channel<int> channel;
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) channel.send(i);
    channel.close();
  });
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
  for (auto& f : done) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace velto
