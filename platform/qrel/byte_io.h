#pragma once
// Little-endian byte writing and bounds-checked reading for the wire format.
// The reader never trusts a length it reads: every take() checks what is left.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorne::qrel {

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u32(std::uint32_t v) { little(v, 4); }
  void u64(std::uint64_t v) { little(v, 8); }
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + size);
  }
  // A length-prefixed byte string; callers keep lengths below 4 GiB (the
  // frame cap is far lower and is checked after encoding).
  void string(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    bytes(s.data(), s.size());
  }

 private:
  void little(std::uint64_t v, int count) {
    for (int i = 0; i < count; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t>& out_;
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> in) : in_(in) {}

  std::size_t remaining() const { return in_.size() - pos_; }
  bool atEnd() const { return pos_ == in_.size(); }

  std::optional<std::uint8_t> u8() {
    if (remaining() < 1) return std::nullopt;
    return in_[pos_++];
  }
  std::optional<std::uint32_t> u32() {
    auto v = little(4);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
  }
  std::optional<std::uint64_t> u64() { return little(8); }
  std::optional<std::span<const std::uint8_t>> take(std::size_t size) {
    if (remaining() < size) return std::nullopt;
    auto part = in_.subspan(pos_, size);
    pos_ += size;
    return part;
  }
  std::optional<std::string> string() {
    auto size = u32();
    if (!size) return std::nullopt;
    auto part = take(*size);
    if (!part) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(part->data()), part->size());
  }

 private:
  std::optional<std::uint64_t> little(int count) {
    if (remaining() < static_cast<std::size_t>(count)) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) v |= static_cast<std::uint64_t>(in_[pos_ + i]) << (8 * i);
    pos_ += count;
    return v;
  }
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

}  // namespace vorne::qrel
