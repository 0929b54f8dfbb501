// Feeds arbitrary bytes to the frame decoder as a receiver would: a header,
// the cap check, then the payload. Whatever decodes must encode again to a
// frame that decodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/qrel/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  while (input.size() >= vorne::qrel::kFrameHeaderSize) {
    std::uint32_t length = vorne::qrel::framePayloadLength(input.first<vorne::qrel::kFrameHeaderSize>());
    input = input.subspan(vorne::qrel::kFrameHeaderSize);
    if (length > vorne::qrel::kMaxFramePayload || length > input.size()) break;
    auto frame = vorne::qrel::decodeFramePayload(input.first(length));
    if (frame) {
      auto again = vorne::qrel::encodeFrame(*frame);
      if (!again) std::abort();
      auto back = vorne::qrel::decodeFramePayload(std::span<const std::uint8_t>(*again).subspan(vorne::qrel::kFrameHeaderSize));
      if (!back || vorne::qrel::encodeFrame(*back) != again) std::abort();
    }
    input = input.subspan(length);
  }
  return 0;
}
