#pragma once
// Whether one scan request failed, decided from what the connection's
// handlers report. They run on the connection's queue while the caller waits
// in the synchronous call, in an order the messaging layer chooses; the
// decision must not depend on that order, nor on handlers that run after the
// request is over (the scan's own closing of the connection invalidates it).
//
// The request succeeded exactly when its reply was handled and the connection
// had not been interrupted or invalidated before that. Once the reply has been
// handled the request is no longer outstanding, so a later loss of the
// connection (including the own closing) changes nothing; a request that got
// no reply failed, whichever of the error, interruption and invalidation
// handlers ran and in whatever order.

#include <mutex>

namespace valdrin::scheduler {

class RequestOutcome {
 public:
  void connectionInterrupted() { connectionLost(); }
  void connectionInvalidated() { connectionLost(); }
  // The reply callable ran.
  void replyHandled();
  // The proxy's error handler ran: the message was not answered.
  void requestFailed();

  bool failed() const;

 private:
  void connectionLost();

  mutable std::mutex mutex_;
  bool replied_ = false;
  bool lostBeforeReply_ = false;
  bool errored_ = false;
};

}  // namespace valdrin::scheduler
