/*
 * Checks the value codec and the frame codec by encoding to a byte vector and reading the bytes
 * back. Most codec tests go through two helpers, one that encodes into a fresh vector and one that
 * decodes a vector and insists nothing is left over. Tables of cases list what must survive the
 * trip and what must be refused. The frame tests cut off the header first, because the payload
 * decoder takes only the bytes after it.
 */
#include "platform/qrel/value_codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "platform/qrel/frame.h"

namespace vorne::qrel {
namespace {

std::vector<std::uint8_t> encoded(const WireValue& value) {
  std::vector<std::uint8_t> bytes;
  ByteWriter out(bytes);
  encodeValue(out, value);
  return bytes;
}

std::optional<WireValue> decoded(const std::vector<std::uint8_t>& bytes) {
  ByteReader in(bytes);
  auto value = decodeValue(in);
  // A value followed by spare bytes counts as a failure, so a decoder that stops reading too early
  // cannot pass a round trip.
  if (!in.atEnd()) return std::nullopt;
  return value;
}

// Equality that also tells signed from unsigned integers, which Value's own
// comparison deliberately does not.
bool sameOnWire(const WireValue& a, const WireValue& b) { return encoded(a) == encoded(b); }

struct RoundTripCase {
  const char* name;
  WireValue value;
  ValueTag tag;
};

TEST(QrelValueCodec, EveryKindRoundTripsUnderItsOwnTag) {
  Dictionary nested{{"a", Value(Array{Value(1), Value("x"), Value(nullptr)})}, {"b", Value(Dictionary{})}};
  // The integer cases sit at the ends of their ranges, where a wrong width or sign would show. The
  // string with a NUL is built with an explicit length of 3, because a plain literal would end at
  // the NUL.
  const std::vector<RoundTripCase> cases = {
      {"null", Value(), ValueTag::Null},
      {"true", Value(true), ValueTag::Boolean},
      {"false", Value(false), ValueTag::Boolean},
      {"signed min", Value(std::numeric_limits<long long>::min()), ValueTag::Signed},
      {"signed -1", Value(-1), ValueTag::Signed},
      {"unsigned max", Value(std::numeric_limits<unsigned long long>::max()), ValueTag::Unsigned},
      {"unsigned 3", Value(3u), ValueTag::Unsigned},
      {"real", Value(-2.5e300), ValueTag::Real},
      {"empty string", Value(""), ValueTag::String},
      {"string with nul", Value(std::string("a\0b", 3)), ValueTag::String},
      {"data", Value(Data{0, 255, 16}), ValueTag::Data},
      {"date before 1970", Value(vorne::Date(std::chrono::seconds(-86400))), ValueTag::Date},
      {"date", Value(vorne::Date(std::chrono::nanoseconds(1'700'000'000'123'456'789LL))), ValueTag::Date},
      {"uuid", UuidBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, ValueTag::Uuid},
      {"array", Value(Array{Value(1u), Value(true)}), ValueTag::Array},
      {"nested dictionary", Value(nested), ValueTag::Dictionary},
      {"callable", CallableReference{42}, ValueTag::Callable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = encoded(c.value);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(c.tag));
    auto back = decoded(bytes);
    ASSERT_TRUE(back.has_value());
    // Comparing encodings also covers UUIDs and callables, and it catches an integer that came
    // back with the other signedness, which the property-list comparison below would let pass.
    EXPECT_TRUE(sameOnWire(*back, c.value));
    if (auto* plist = std::get_if<Value>(&c.value)) {
      EXPECT_EQ(std::get<Value>(*back), *plist);
    }
  }
}

TEST(QrelValueCodec, SignednessSurvivesTheTrip) {
  auto back = decoded(encoded(Value(7u)));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<Value>(*back).type(), Value::Type::Unsigned);
  back = decoded(encoded(Value(7)));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<Value>(*back).type(), Value::Type::Integer);
}

struct MalformedCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

TEST(QrelValueCodec, MalformedBytesAreRefused) {
  std::vector<std::uint8_t> deep;
  // With a limit of 64 the loop runs from 0 to 65 and writes 66 array headers, each the Array tag
  // and a little-endian count of 1. The Null after them is the innermost element, so the value is
  // two levels too deep.
  for (int i = 0; i <= kMaxValueDepth + 1; ++i) deep.insert(deep.end(), {0x09, 1, 0, 0, 0});
  deep.push_back(0x00);
  // Lengths and counts take four bytes, low byte first, and a dictionary key stands without a tag
  // before its tagged value. The repeated-key case therefore reads as two entries, k with Null and
  // k with true.
  const std::vector<MalformedCase> cases = {
      {"empty", {}},
      {"unknown tag", {0x7F}},
      {"bool other than 0 or 1", {0x01, 2}},
      {"truncated integer", {0x02, 1, 2, 3}},
      {"string longer than the input", {0x05, 10, 0, 0, 0, 'a'}},
      {"array count beyond the input", {0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      {"uuid inside an array", {0x09, 1, 0, 0, 0, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"callable inside a dictionary", {0x0A, 1, 0, 0, 0, 1, 0, 0, 0, 'k', 0x0B, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"repeated dictionary key", {0x0A, 2, 0, 0, 0, 1, 0, 0, 0, 'k', 0x00, 1, 0, 0, 0, 'k', 0x01, 1}},
      {"callable id 0", {0x0B, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"nesting too deep", deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The decoder is called directly here, so the refusal must come from decodeValue and not from
    // the helper's check for leftover bytes.
    ByteReader in(c.bytes);
    EXPECT_FALSE(decodeValue(in).has_value());
  }
}

TEST(QrelValueCodec, SendersNestingLimitIsTheDecodersLimit) {
  // What a sender lets through, the receiver must decode; one level more, neither.
  auto nested = [](int levels, bool dictionaries) {
    // The integer in the centre is no level of its own: 64 arrays around 1u must pass and 65 must
    // fail.
    Value value(1u);
    for (int i = 0; i < levels; ++i)
      value = dictionaries ? Value(Dictionary{{"k", std::move(value)}}) : Value(Array{std::move(value)});
    return value;
  };
  for (bool dictionaries : {false, true}) {
    SCOPED_TRACE(dictionaries ? "dictionaries" : "arrays");
    const Value deepest = nested(kMaxValueDepth, dictionaries);
    EXPECT_TRUE(withinNestingLimit(deepest));
    EXPECT_TRUE(decoded(encoded(deepest)).has_value());
    const Value tooDeep = nested(kMaxValueDepth + 1, dictionaries);
    EXPECT_FALSE(withinNestingLimit(tooDeep));
    // encodeValue returns nothing and so cannot report a value that is too deep; a sender has to
    // ask withinNestingLimit first.
    EXPECT_FALSE(decoded(encoded(tooDeep)).has_value());
  }
}

TEST(QrelFrame, EveryKindRoundTrips) {
  const std::vector<Frame> frames = {
      InvokeFrame{7, "checkInWithPing:", {}},
      InvokeFrame{0, "registerCancellationHandlerForPipeline_id:withCancellationHandler:",
                  {UuidBytes{}, CallableReference{3}}},
      ReplyFrame{7, {Value(Dictionary{{"Amberlit", Value(23)}})}},
      CallableInvokeFrame{3, {Value("Dispatch recieved SIGTERM")}},
      ErrorFrame{9, 4101, "refused"},
  };
  for (const auto& frame : frames) {
    auto bytes = encodeFrame(frame);
    ASSERT_TRUE(bytes);
    std::span<const std::uint8_t> all(*bytes);
    ASSERT_EQ(framePayloadLength(all.first<kFrameHeaderSize>()), bytes->size() - kFrameHeaderSize);
    auto back = decodeFramePayload(all.subspan(kFrameHeaderSize));
    ASSERT_TRUE(back);
    // The index shows that the frame kind survived; encoding the result again then compares the
    // contents byte by byte.
    ASSERT_EQ(back->index(), frame.index());
    EXPECT_EQ(encodeFrame(*back), bytes);
  }
}

TEST(QrelFrame, TrailingBytesAndUnknownKindsAreRefused) {
  auto bytes = *encodeFrame(ReplyFrame{1, {Value(1)}});
  std::vector<std::uint8_t> payload(bytes.begin() + kFrameHeaderSize, bytes.end());
  payload.push_back(0);
  EXPECT_FALSE(decodeFramePayload(payload));
  EXPECT_FALSE(decodeFramePayload(std::vector<std::uint8_t>{9, 0, 0}));
}

TEST(QrelFrame, PayloadAboveTheCapIsNotEncoded) {
  // The data alone already fills the cap, so its tag and length push the payload over it.
  Data big(kMaxFramePayload, 0);
  EXPECT_FALSE(encodeFrame(ReplyFrame{1, {Value(std::move(big))}}));
}

}  // namespace
}  // namespace vorne::qrel
