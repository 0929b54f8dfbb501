/*
 * Cuts a byte stream that arrives in arbitrary pieces into whole frames, and reports which senders
 * contributed bytes to each. append adds bytes and next takes at most one frame, so call next
 * repeatedly until it yields none. A returned payload points into the buffer and must be used
 * before the next append, which may move or erase it.
 */
#include "platform/qrel/frame_assembler.h"

#include <algorithm>

namespace vorne::qrel {

void FrameAssembler::append(std::span<const std::uint8_t> bytes, pid_t sender) {
  if (bytes.empty()) return;
  compact();
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  const std::uint64_t end = bufferBase_ + buffer_.size();
  // Run ends are absolute stream offsets, so compaction leaves them valid.
  if (!runs_.empty() && runs_.back().sender == sender) {
    runs_.back().end = end;
  } else {
    runs_.push_back(Run{end, sender});
  }
}

FrameAssembler::Next FrameAssembler::next() {
  Next result;
  const std::size_t available = buffer_.size() - start_;
  if (available < kFrameHeaderSize) return result;
  const std::uint32_t length =
      framePayloadLength(std::span<const std::uint8_t, kFrameHeaderSize>(buffer_.data() + start_, kFrameHeaderSize));
  if (length > kMaxFramePayload) {
    // Nothing is consumed, so later calls report Oversized again.
    result.status = Status::Oversized;
    return result;
  }
  if (available - kFrameHeaderSize < length) return result;

  const std::uint64_t frameBegin = bufferBase_ + start_;
  const std::uint64_t frameEnd = frameBegin + kFrameHeaderSize + length;
  // Runs that end at or before the frame's start belong to frames already taken.
  while (!runs_.empty() && runs_.front().end <= frameBegin) runs_.pop_front();
  // With runs ending at 10 (A) and 15 (B), a frame spanning 0 to 12 lists both senders.
  for (const Run& run : runs_) {
    if (std::find(result.senders.begin(), result.senders.end(), run.sender) == result.senders.end())
      result.senders.push_back(run.sender);
    if (run.end >= frameEnd) break;
  }
  result.status = Status::Frame;
  result.payload = std::span<const std::uint8_t>(buffer_.data() + start_ + kFrameHeaderSize, length);
  start_ += kFrameHeaderSize + length;
  return result;
}

void FrameAssembler::compact() {
  if (start_ == 0) return;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
  bufferBase_ += start_;
  start_ = 0;
}

}  // namespace vorne::qrel
