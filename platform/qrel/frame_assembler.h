#pragma once
// Cuts a received byte stream into frame payloads and remembers which
// process sent each byte. The kernel tells the sender of every read (the
// credentials passed with SO_PASSCRED) and never joins bytes of different
// senders in one read, but a frame may span several reads: a process that
// shares the socket (a forked child, say) could otherwise finish a frame
// that the connected peer began, or send whole frames in its name.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "platform/qrel/frame.h"

namespace vorne::qrel {

class FrameAssembler {
 public:
  // `unknownSender` marks bytes whose sender the kernel did not tell.
  static constexpr pid_t kUnknownSender = 0;

  enum class Status {
    NeedMore,  // no whole frame buffered yet
    Frame,     // `payload` and `senders` describe the next frame
    Oversized  // the next frame announces more than kMaxFramePayload: stop reading
  };

  struct Next {
    Status status = Status::NeedMore;
    // Valid until the next call of append() or next().
    std::span<const std::uint8_t> payload;
    // Every distinct process that sent a byte of the frame (header included),
    // in the order they first appear.
    std::vector<pid_t> senders;
  };

  void append(std::span<const std::uint8_t> bytes, pid_t sender);
  Next next();

 private:
  struct Run {
    std::uint64_t end;  // stream offset one past the run's last byte
    pid_t sender;
  };

  void compact();

  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;         // buffer index of the first unread byte
  std::uint64_t bufferBase_ = 0;  // stream offset of buffer_[0]
  std::deque<Run> runs_;
};

}  // namespace vorne::qrel
