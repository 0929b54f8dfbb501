/*
 * Turns byte spans into integers, byte runs and length-prefixed strings, and back, with the lowest
 * byte first. The reader moves one position forward through a span it does not own, so the
 * underlying bytes must outlive it and every span that bytes() hands out. The writer appends to a
 * buffer of its own, which take() moves out once everything is written.
 */
#pragma once
// Little-endian readers and writers for the signature formats. The reader
// never reads past its span: every read reports failure instead.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorne::codesign_detail {

using Bytes = std::vector<std::uint8_t>;

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool u8(std::uint8_t& out) {
    if (remaining() < 1) return false;
    out = data_[pos_++];
    return true;
  }
  bool u16(std::uint16_t& out) { return little<std::uint16_t>(out); }
  bool u32(std::uint32_t& out) { return little<std::uint32_t>(out); }
  bool u64(std::uint64_t& out) { return little<std::uint64_t>(out); }

  bool bytes(std::size_t count, std::span<const std::uint8_t>& out) {
    // Comparing with what is left, instead of adding count to the position, cannot wrap around for
    // a huge count.
    if (remaining() < count) return false;
    out = data_.subspan(pos_, count);
    pos_ += count;
    return true;
  }
  // A u32 length, then that many bytes, at most `limit`.
  bool string(std::size_t limit, std::string& out) {
    std::uint32_t length = 0;
    std::span<const std::uint8_t> raw;
    // The limit is tested before any text is taken. A failure after the length was read leaves the
    // position behind the length, with out unchanged.
    if (!u32(length) || length > limit || !bytes(length, raw)) return false;
    out.assign(reinterpret_cast<const char*>(raw.data()), raw.size());
    return true;
  }

  std::size_t remaining() const { return data_.size() - pos_; }
  bool atEnd() const { return pos_ == data_.size(); }

 private:
  template <typename T>
  bool little(T& out) {
    if (remaining() < sizeof(T)) return false;
    T value = 0;
    // The bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234, whatever the byte order of the host.
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(data_[pos_ + i]) << (8 * i));
    pos_ += sizeof(T);
    out = value;
    return true;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

class ByteWriter {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { little(v); }
  void u32(std::uint32_t v) { little(v); }
  void u64(std::uint64_t v) { little(v); }
  void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void string(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
  }
  Bytes take() { return std::move(out_); }

 private:
  template <typename T>
  void little(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Bytes out_;
};

}  // namespace vorne::codesign_detail
