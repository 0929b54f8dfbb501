/*
 * Bounds a property list before a tree is built from it, throwing PropertyListError when a limit
 * or layout rule is broken. The XML check scans the text once and counts open array and dict tags.
 * The binary check first constructs a BinaryLayout, which validates the trailer, and then walks
 * the references from the top object. The later reads rely on the bounds established by that
 * constructor.
 */
#include "platform/values/plist_shape.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/values/plist_io.h"

namespace vorne {

namespace {

std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

[[noreturn]] void malformed(const std::string& why) {
  throw PropertyListError("malformed binary property list: " + why);
}

// The parts of the binary format the shape check needs: the 32-byte trailer,
// the offset table, and the object headers of arrays, sets and dictionaries.
class BinaryLayout {
 public:
  explicit BinaryLayout(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (bytes.size() < kHeader + kTrailer) malformed("too short");
    const std::size_t trailer = bytes.size() - kTrailer;
    offsetSize_ = bytes[trailer + 6];
    refSize_ = bytes[trailer + 7];
    objectCount_ = readNumber(trailer + 8, 8);
    topObject_ = readNumber(trailer + 16, 8);
    tableOffset_ = readNumber(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) malformed("bad integer sizes");
    if (objectCount_ == 0 || topObject_ >= objectCount_) malformed("bad object count");
    // Dividing the room left avoids the overflow that objectCount_ * offsetSize_ could cause. It
    // needs a non-zero offsetSize_ and a tableOffset_ not past the trailer, both tested first. In
    // a 59-byte list the trailer is at 27, so a table at 15 with 4-byte offsets has room for 3
    // objects.
    if (tableOffset_ < kHeader || tableOffset_ > trailer ||
        objectCount_ > (trailer - tableOffset_) / offsetSize_)
      malformed("offset table out of bounds");
  }

  std::uint64_t objectCount() const { return objectCount_; }
  std::uint64_t topObject() const { return topObject_; }

  // The references an object holds (none for scalars).
  std::vector<std::uint64_t> references(std::uint64_t object) const {
    const auto [kind, count, position] = header(object);
    const bool isArrayOrSet = kind == 0xA || kind == 0xB || kind == 0xC;
    if (!isArrayOrSet && kind != 0xD) return {};

    const std::uint64_t available = (tableOffset_ - position) / refSize_;
    const std::uint64_t refCount = kind == 0xD ? count * 2 : count;
    // count is tested by itself because count * 2 can wrap: 2^63 pairs would give a refCount of 0.
    // Passing both tests also bounds the allocation below by the size of the input.
    if (count > available || refCount > available) malformed("container runs past its data");

    std::vector<std::uint64_t> refs(refCount);
    for (std::uint64_t i = 0; i < refCount; ++i) {
      refs[i] = readNumber(position + i * refSize_, refSize_);
      if (refs[i] >= objectCount_) malformed("reference to a missing object");
    }
    // A dictionary lists its keys first and then its values, so the first count references are the
    // keys.
    if (kind == 0xD)
      for (std::uint64_t i = 0; i < count; ++i) checkKey(refs[i]);
    return refs;
  }

 private:
  struct Header {
    unsigned kind;
    std::uint64_t count;
    std::uint64_t dataStart;  // first byte after the marker and any size
  };

  // Expects object to be below objectCount_, which the constructor ensures for the top object and
  // references for each child.
  Header header(std::uint64_t object) const {
    const std::uint64_t start = readNumber(tableOffset_ + object * offsetSize_, offsetSize_);
    if (start < 8 || start >= tableOffset_) malformed("object offset out of bounds");
    const std::uint8_t marker = bytes_[start];
    Header result{static_cast<unsigned>(marker >> 4), static_cast<std::uint64_t>(marker & 0xF), start + 1};
    // Data, strings and containers carry a size; 0xF says a size object follows.
    const bool sized = (result.kind >= 0x4 && result.kind <= 0x7) || (result.kind >= 0xA && result.kind <= 0xD);
    // For example, the hexadecimal bytes 5F 10 14 start a string of 20 characters: F defers the
    // size, 10 announces a one-byte number, 14 is that number, and the data starts three bytes
    // after the marker.
    if (sized && result.count == 0xF) {
      if (result.dataStart >= tableOffset_) malformed("truncated object");
      const std::uint8_t countMarker = bytes_[result.dataStart];
      // The low bits are the exponent of the width, so 0 to 3 mean 1, 2, 4 or 8 bytes; a wider
      // number would not fit the 64-bit count.
      if ((countMarker >> 4) != 0x1 || (countMarker & 0xF) > 3) malformed("bad object size");
      const std::size_t width = std::size_t{1} << (countMarker & 0xF);
      if (result.dataStart + 1 + width > tableOffset_) malformed("truncated object");
      result.count = readNumber(result.dataStart + 1, width);
      result.dataStart += 1 + width;
    }
    return result;
  }

  // libplist aborts (an assertion) on a dictionary key holding a NUL character.
  void checkKey(std::uint64_t object) const {
    const Header key = header(object);
    const std::uint64_t available = tableOffset_ - key.dataStart;
    if (key.kind == 0x5) {
      if (key.count > available) malformed("key runs past its data");
      for (std::uint64_t i = 0; i < key.count; ++i)
        if (bytes_[key.dataStart + i] == 0) malformed("dictionary key holds a NUL character");
    } else if (key.kind == 0x6) {
      // These characters take two bytes each, and only one with both bytes zero is NUL: 00 61 is
      // the letter a.
      if (key.count > available / 2) malformed("key runs past its data");
      for (std::uint64_t i = 0; i < key.count; ++i)
        if (bytes_[key.dataStart + 2 * i] == 0 && bytes_[key.dataStart + 2 * i + 1] == 0)
          malformed("dictionary key holds a NUL character");
    } else {
      malformed("dictionary key is not a string");
    }
  }

  // Reads big-endian, so 01 02 gives 258. There is no bounds check here: callers must make sure
  // that position + width lies inside bytes_.
  std::uint64_t readNumber(std::uint64_t position, std::size_t width) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes_[position + i];
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t offsetSize_ = 0, refSize_ = 0;
  std::uint64_t objectCount_ = 0, topObject_ = 0, tableOffset_ = 0;
};

}  // namespace

void checkXmlPropertyListDepth(std::span<const std::uint8_t> bytes) {
  const std::string_view text = asText(bytes);
  std::size_t depth = 0;
  // Gives the position after the end marker. An unterminated section runs to the end of the text,
  // which ends the scan.
  auto skipTo = [&](std::size_t from, std::string_view end) {
    auto found = text.find(end, from);
    return found == std::string_view::npos ? text.size() : found + end.size();
  };
  // The character after the name must end it, so that a tag named arrays is not counted as array.
  auto opensElement = [&](std::size_t at, std::string_view name) {
    if (text.compare(at + 1, name.size(), name) != 0) return false;
    const std::size_t after = at + 1 + name.size();
    return after < text.size() && (text[after] == '>' || text[after] == '/' || text[after] == ' ' ||
                                   text[after] == '\t' || text[after] == '\r' || text[after] == '\n');
  };
  for (std::size_t i = text.find('<'); i < text.size(); i = text.find('<', i)) {
    // Tags inside comments and CDATA are plain text, so both are skipped whole.
    if (text.compare(i, 4, "<!--") == 0) {
      i = skipTo(i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = skipTo(i + 9, "]]>");
    } else if (opensElement(i, "/array") || opensElement(i, "/dict")) {
      // A stray closing tag must not wrap the unsigned depth below zero.
      if (depth > 0) --depth;
      ++i;
    } else if (opensElement(i, "array") || opensElement(i, "dict")) {
      const std::size_t close = text.find('>', i);
      // A self-closing tag opens no level, while a tag that is never closed by a bracket counts as
      // open.
      const bool selfClosing = close != std::string_view::npos && text[close - 1] == '/';
      if (!selfClosing && ++depth > kMaxPropertyListDepth)
        throw PropertyListError("XML property list is nested more than " + std::to_string(kMaxPropertyListDepth) +
                                " levels deep");
      ++i;
    } else {
      ++i;
    }
  }
}

void checkBinaryPropertyListShape(std::span<const std::uint8_t> bytes) {
  const BinaryLayout layout(bytes);
  // Every reference is walked as often as the parser will copy it. Each
  // reference costs at least a byte of input and writers share only scalars,
  // so a budget linear in the input keeps every legitimate list and stops
  // exponential fan-out through shared containers.
  const std::uint64_t budget = (1u << 16) + 16 * static_cast<std::uint64_t>(bytes.size());
  // Starts at 1 for the top object. A 405-byte list has a budget of 65536 + 6480 = 72016 values.
  std::uint64_t expanded = 1;
  // An explicit stack of objects with their depths, so that deep nesting in the input does not use
  // up the call stack here.
  std::vector<std::pair<std::uint64_t, std::size_t>> pending{{layout.topObject(), 1}};
  while (!pending.empty()) {
    auto [object, depth] = pending.back();
    pending.pop_back();
    // An array that refers to itself comes back one level deeper each time, so this test ends the
    // walk at level 513.
    if (depth > kMaxPropertyListDepth)
      throw PropertyListError("binary property list is nested more than " +
                              std::to_string(kMaxPropertyListDepth) + " levels deep (or refers to itself)");
    for (std::uint64_t child : layout.references(object)) {
      if (++expanded > budget) throw PropertyListError("binary property list expands to too many values");
      pending.emplace_back(child, depth + 1);
    }
  }
}

}  // namespace vorne
