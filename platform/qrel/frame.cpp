/*
 * Converts a Frame to its wire bytes and back, keeping no state between calls. encodeFrame
 * produces header and payload together, while the reading side is split: framePayloadLength tells
 * a receiver how many bytes to wait for, and decodeFramePayload then parses exactly that payload.
 * The field order in each encoder branch must match the corresponding decoder case, so change both
 * together.
 */
#include "platform/qrel/frame.h"

#include "platform/qrel/byte_io.h"
#include "platform/qrel/value_codec.h"

namespace vorne::qrel {
namespace {

constexpr std::size_t kTypicalFrameSize = 256;

}  // namespace

std::optional<std::vector<std::uint8_t>> encodeFrame(const Frame& frame) {
  std::vector<std::uint8_t> bytes;
  // Most frames are small: one allocation instead of a growth step per few bytes.
  bytes.reserve(kTypicalFrameSize);
  // Reserves zeroed header bytes, because the payload length is known only once the fields have
  // been written behind them.
  bytes.resize(kFrameHeaderSize, 0);
  ByteWriter out(bytes);
  std::visit(
      [&out](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, InvokeFrame>) {
          out.u8(static_cast<std::uint8_t>(FrameKind::Invoke));
          out.u64(f.sequence);
          out.string(f.selector);
          encodeValues(out, f.values);
        } else if constexpr (std::is_same_v<F, ReplyFrame>) {
          out.u8(static_cast<std::uint8_t>(FrameKind::Reply));
          out.u64(f.sequence);
          encodeValues(out, f.values);
        } else if constexpr (std::is_same_v<F, CallableInvokeFrame>) {
          out.u8(static_cast<std::uint8_t>(FrameKind::CallableInvoke));
          out.u64(f.callable);
          encodeValues(out, f.values);
        } else {
          out.u8(static_cast<std::uint8_t>(FrameKind::Error));
          out.u64(f.sequence);
          out.u32(f.code);
          out.string(f.text);
        }
      },
      frame);
  std::size_t payload = bytes.size() - kFrameHeaderSize;
  // The cap is checked after encoding, so an oversized frame costs its full serialization before
  // it is refused. It also guarantees that the length fits the four header bytes.
  if (payload > kMaxFramePayload) return std::nullopt;
  // Fills in the header, lowest byte first: a payload of 300 bytes (0x012C) gives 2C 01 00 00.
  for (std::size_t i = 0; i < kFrameHeaderSize; ++i) bytes[i] = static_cast<std::uint8_t>(payload >> (8 * i));
  return bytes;
}

std::uint32_t framePayloadLength(std::span<const std::uint8_t, kFrameHeaderSize> header) {
  std::uint32_t length = 0;
  // The cast widens each byte before shifting; otherwise it would promote to signed int, and a
  // high byte of 0x80 or more would shift into the sign bit.
  for (std::size_t i = 0; i < kFrameHeaderSize; ++i) length |= static_cast<std::uint32_t>(header[i]) << (8 * i);
  return length;
}

std::optional<Frame> decodeFramePayload(std::span<const std::uint8_t> payload) {
  ByteReader in(payload);
  auto kind = in.u8();
  if (!kind) return std::nullopt;
  std::optional<Frame> frame;
  switch (static_cast<FrameKind>(*kind)) {
    case FrameKind::Invoke: {
      auto sequence = in.u64();
      if (!sequence) return std::nullopt;
      auto selector = in.string();
      if (!selector) return std::nullopt;
      auto values = decodeValues(in);
      if (!values) return std::nullopt;
      frame = InvokeFrame{*sequence, std::move(*selector), std::move(*values)};
      break;
    }
    case FrameKind::Reply: {
      auto sequence = in.u64();
      if (!sequence) return std::nullopt;
      auto values = decodeValues(in);
      if (!values) return std::nullopt;
      frame = ReplyFrame{*sequence, std::move(*values)};
      break;
    }
    case FrameKind::CallableInvoke: {
      auto callable = in.u64();
      if (!callable) return std::nullopt;
      auto values = decodeValues(in);
      if (!values) return std::nullopt;
      frame = CallableInvokeFrame{*callable, std::move(*values)};
      break;
    }
    case FrameKind::Error: {
      auto sequence = in.u64();
      auto code = in.u32();
      if (!sequence || !code) return std::nullopt;
      auto text = in.string();
      if (!text) return std::nullopt;
      frame = ErrorFrame{*sequence, *code, std::move(*text)};
      break;
    }
    // The cast from a raw byte accepts values outside the enum, so unknown kinds land here and are
    // rejected.
    default:
      return std::nullopt;
  }
  // Trailing bytes mean the sender and this decoder disagree on the layout.
  if (!in.atEnd()) return std::nullopt;
  return frame;
}

}  // namespace vorne::qrel
