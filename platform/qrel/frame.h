#pragma once
// The wire format of a Qrel connection: a stream of frames, each a 32-bit
// little-endian payload length followed by the payload. The payload starts
// with its kind:
//
//   invoke          (1) u64 sequence, string selector, values
//   reply           (2) u64 sequence, values
//   callable-invoke (3) u64 callable id, values
//   error           (4) u64 sequence, u32 code, string text
//
// Strings are a u32 length and the bytes; values are a u32 count and the
// tagged values of value_codec.h. A sequence of 0 in an invoke means that no
// reply is expected. A length above kMaxFramePayload is never read: the
// receiver closes the connection instead.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/qrel/wire_value.h"

namespace vorne::qrel {

inline constexpr std::size_t kFrameHeaderSize = 4;
inline constexpr std::uint32_t kMaxFramePayload = 4u * 1024u * 1024u;

enum class FrameKind : std::uint8_t { Invoke = 1, Reply = 2, CallableInvoke = 3, Error = 4 };

struct InvokeFrame {
  std::uint64_t sequence = 0;
  std::string selector;
  std::vector<WireValue> values;
};

struct ReplyFrame {
  std::uint64_t sequence = 0;
  std::vector<WireValue> values;
};

struct CallableInvokeFrame {
  std::uint64_t callable = 0;
  std::vector<WireValue> values;
};

// Tells the sender that its message was refused and not delivered.
struct ErrorFrame {
  std::uint64_t sequence = 0;
  std::uint32_t code = 0;
  std::string text;
};

using Frame = std::variant<InvokeFrame, ReplyFrame, CallableInvokeFrame, ErrorFrame>;

// The whole frame, header included; none when the payload would exceed the cap.
std::optional<std::vector<std::uint8_t>> encodeFrame(const Frame& frame);

// Decodes one payload (without its header); none when it is malformed or has
// bytes left over.
std::optional<Frame> decodeFramePayload(std::span<const std::uint8_t> payload);

// Reads the payload length from a header of kFrameHeaderSize bytes.
std::uint32_t framePayloadLength(std::span<const std::uint8_t, kFrameHeaderSize> header);

}  // namespace vorne::qrel
