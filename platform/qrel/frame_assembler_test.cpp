/*
 * Checks how a byte stream is cut back into frames and which senders each frame is credited with.
 * A table of cases sends the same two frames through an assembler in differently cut pieces, then
 * compares the payloads and sender lists with the expected ones. Two further tests cover a length
 * over the cap and a frame that arrives in two parts.
 */
#include "platform/qrel/frame_assembler.h"

#include <gtest/gtest.h>

#include <string>

namespace vorne::qrel {
namespace {

// A frame whose payload is the text, header included.
std::vector<std::uint8_t> frameOf(const std::string& text) {
  std::vector<std::uint8_t> bytes(kFrameHeaderSize + text.size());
  const auto length = static_cast<std::uint32_t>(text.size());
  // Lowest byte first: for "first" the length 5 becomes 5, 0, 0, 0 and the text starts at byte 4.
  for (std::size_t i = 0; i < kFrameHeaderSize; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
  for (std::size_t i = 0; i < text.size(); ++i) bytes[kFrameHeaderSize + i] = static_cast<std::uint8_t>(text[i]);
  return bytes;
}

struct Piece {
  pid_t sender;
  std::size_t from;  // byte range of the concatenated frames
  std::size_t to;
};

struct Taken {
  std::string payload;
  std::vector<pid_t> senders;
  // Compares the sender lists in order, so {10, 11} and {11, 10} differ.
  friend bool operator==(const Taken&, const Taken&) = default;
};

TEST(FrameAssemblerTest, EveryFrameCarriesTheSendersOfAllItsBytes) {
  // Two frames: "first" (bytes 0-8) and "second!" (bytes 9-19).
  auto stream = frameOf("first");
  const auto second = frameOf("second!");
  stream.insert(stream.end(), second.begin(), second.end());
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<Taken> expected;
  };
  // In "another finishes a frame" the cut at byte 6 falls after the header and "fi": 11 sends
  // "rst" and all of the second frame, so the first frame lists both senders and the second 11
  // alone.
  const std::vector<Case> cases = {
      {"one read, one sender", {{10, 0, 20}}, {{"first", {10}}, {"second!", {10}}}},
      {"byte by byte, one sender", {}, {{"first", {10}}, {"second!", {10}}}},
      {"each frame its own sender", {{10, 0, 9}, {11, 9, 20}}, {{"first", {10}}, {"second!", {11}}}},
      {"another finishes a frame", {{10, 0, 6}, {11, 6, 20}}, {{"first", {10, 11}}, {"second!", {11}}}},
      {"another writes only a header byte", {{10, 0, 9}, {11, 9, 10}, {10, 10, 20}},
       {{"first", {10}}, {"second!", {11, 10}}}},
      {"unknown sender in the middle", {{10, 0, 2}, {FrameAssembler::kUnknownSender, 2, 3}, {10, 3, 20}},
       {{"first", {10, 0}}, {"second!", {10}}}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // An empty list means one piece per byte, all from sender 10; the case is a copy so that it
    // can be filled in here.
    if (c.pieces.empty())
      for (std::size_t i = 0; i < stream.size(); ++i) c.pieces.push_back({10, i, i + 1});
    FrameAssembler assembler;
    std::vector<Taken> taken;
    for (const auto& piece : c.pieces) {
      assembler.append(std::span<const std::uint8_t>(stream).subspan(piece.from, piece.to - piece.from),
                       piece.sender);
      // Drained before the next append(), which would end the payload view; one piece may also
      // complete both frames.
      for (auto next = assembler.next(); next.status == FrameAssembler::Status::Frame; next = assembler.next())
        taken.push_back({std::string(next.payload.begin(), next.payload.end()), next.senders});
    }
    EXPECT_EQ(taken, c.expected);
  }
}

TEST(FrameAssemblerTest, OversizedLengthStopsTheStream) {
  FrameAssembler assembler;
  const std::uint32_t length = kMaxFramePayload + 1;
  const std::uint8_t header[] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  // No payload follows: the announced length alone must give Oversized, not NeedMore.
  assembler.append(header, 10);
  EXPECT_EQ(assembler.next().status, FrameAssembler::Status::Oversized);
}

TEST(FrameAssemblerTest, IncompleteFrameWaitsForMore) {
  FrameAssembler assembler;
  const auto frame = frameOf("partial");
  // Six bytes hold the header and "pa", so the length 7 is known but five bytes are still due.
  assembler.append(std::span<const std::uint8_t>(frame).first(6), 10);
  EXPECT_EQ(assembler.next().status, FrameAssembler::Status::NeedMore);
  assembler.append(std::span<const std::uint8_t>(frame).subspan(6), 10);
  auto next = assembler.next();
  ASSERT_EQ(next.status, FrameAssembler::Status::Frame);
  EXPECT_EQ(std::string(next.payload.begin(), next.payload.end()), "partial");
}

}  // namespace
}  // namespace vorne::qrel
