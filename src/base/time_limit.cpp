#include "base/time_limit.hpp"

namespace velto {

TimeLimit::TimeLimit(std::chrono::milliseconds limit, const CancelToken& outer) : outer_(outer) {
  if (outer_) outer_hook_ = outer_->on_cancel([token = token_] { token->cancel(); });
  // The watch holds only shared handles, so it may outlive this object by a moment.
  Executor::global().spawn([limit, token = token_, finished = finished_, expired = expired_] {
    if (finished->wait_for(limit)) return;
    expired->store(true);
    token->cancel();
  });
}

TimeLimit::~TimeLimit() {
  finished_->cancel();
  if (outer_) outer_->remove_callback(outer_hook_);
}

}  // namespace velto
