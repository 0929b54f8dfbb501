/*
 * Reduces the handlers' reports to three flags under one mutex, each set once and not cleared
 * again, from which failed() derives its answer at any moment.
 */
#include "scheduler/client/request_outcome.h"

namespace valdrin::scheduler {

void RequestOutcome::connectionLost() {
  std::lock_guard lock(mutex_);
  // Looks at replied_ at the moment of the loss, which is how the order of the two events gets
  // recorded.
  if (!replied_) lostBeforeReply_ = true;
}

void RequestOutcome::replyHandled() {
  std::lock_guard lock(mutex_);
  replied_ = true;
}

void RequestOutcome::requestFailed() {
  std::lock_guard lock(mutex_);
  errored_ = true;
}

bool RequestOutcome::failed() const {
  std::lock_guard lock(mutex_);
  return !replied_ || lostBeforeReply_ || errored_;
}

}  // namespace valdrin::scheduler
