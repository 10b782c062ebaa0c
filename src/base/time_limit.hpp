// A cancellation token that fires when a time limit has passed, or earlier when an outer
// token (a run's, a command's) fires. Work handed the token stops at its next wait.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "base/tasks.hpp"

namespace velto {

class TimeLimit {
 public:
  explicit TimeLimit(std::chrono::milliseconds limit, const CancelToken& outer = nullptr);
  ~TimeLimit();
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

  const CancelToken& token() const { return token_; }
  // True once the limit itself has passed (not when only the outer token fired).
  bool expired() const { return expired_->load(); }

 private:
  CancelToken token_ = CancellationToken::make();
  CancelToken finished_ = CancellationToken::make();  // wakes the watch when the work ends first
  std::shared_ptr<std::atomic<bool>> expired_ = std::make_shared<std::atomic<bool>>(false);
  CancelToken outer_;
  uint64_t outer_hook_ = 0;
};

}  // namespace velto
