/*
 * Checks embedding calls against a fake runtime, which either stalls until a time limit or a
 * cancel ends the call, or answers with vectors. The tests switch its mode between calls, so the
 * order of the steps matters.
 */
#include "secondvelto/embedding_requests.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/knowledge_fixture.hpp"

namespace velto {
namespace {

using fakes::FakeEmbeddingRuntime;
using namespace std::chrono_literals;

class EmbeddingRequests : public testing::KnowledgeTest {};

TEST_F(EmbeddingRequests, AStalledRuntimeTimesOutAndACancelEndsTheRequest) {
  runtime.set_mode(FakeEmbeddingRuntime::Mode::stall);
  auto timed_out = embed_texts(runtime.url(), "m", {"a"}, nullptr, 1s);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "Quarnex embed timed out after 1 s");

  auto cancel = CancellationToken::make();
  std::thread canceller([&] {
    // The timed-out request was the first one received, so waiting for two makes the cancel hit
    // the second while it is in flight.
    runtime.wait_for_received(2);
    cancel->cancel();
  });
  auto cancelled = embed_query(runtime.url(), "m", "a", cancel);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), kEmbedCancelled);
}

TEST_F(EmbeddingRequests, TheQueryVectorIsTheFirstReturned) {
  auto vector = embed_query(runtime.url(), "m", "hello");
  ASSERT_TRUE(vector) << vector.error();
  EXPECT_EQ(*vector, FakeEmbeddingRuntime::hashed_vector("hello", 8));
  runtime.set_mode(FakeEmbeddingRuntime::Mode::short_list);
  auto none = embed_query(runtime.url(), "m", "hello");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Quarnex embed returned 0 vectors for 1 texts");
}

}  // namespace
}  // namespace velto
