/*
 * Translates between property lists and Value trees, with libplist doing the parsing and the
 * formatting. Reading tells the format by its first characters, checks the shape or depth of the
 * raw bytes, lets libplist build its node tree and then copies that tree into a Value. Writing
 * builds a node tree from a Value and prints it as XML. Both directions count depth from 1 at the
 * root under the same limit, and failures found here are raised as PropertyListError. Nodes and
 * buffers from libplist are held by owners that free them when an exception passes.
 */
#include "platform/values/plist_io.h"

#include <plist/plist.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/values/date.h"
#include "platform/values/plist_shape.h"

namespace vorne {

namespace {

// plist_free releases a node with everything below it, so a PlistPtr may hold a root or a node not
// yet attached, but not a child that still belongs to a tree.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct MallocFree {
  void operator()(void* memory) const { std::free(memory); }
};

constexpr std::string_view kBinaryMagic = "bplist00";

// Gives a view of the same memory, not a copy; the bytes must outlive it.
std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The binary form of one node. libplist 2.2 keeps facts in a node that its
// accessors do not expose (the signedness of an integer, a date's full double);
// the binary writer records them exactly.
std::string binaryFormOf(plist_t node) {
  // The copy is a root of its own, so the binary list holds this one value and nothing of the
  // surrounding tree.
  PlistPtr copy(plist_copy(node));
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(copy.get(), &bytes, &length);
  std::unique_ptr<char, MallocFree> owned(bytes);
  if (!bytes) throw PropertyListError("property list value could not be inspected");
  return std::string(bytes, length);
}

// The first object of a one-node binary list sits right after the 8-byte header.
constexpr std::size_t kFirstObject = 8;

Value integerValue(plist_t node) {
  std::uint64_t raw = 0;
  // A stored -1 arrives here as 18446744073709551615, the same bits as the largest unsigned
  // number. Values up to INT64_MAX are unambiguous and skip the costlier look at the binary form.
  plist_get_uint_val(node, &raw);
  if (raw <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(raw));
  // Above INT64_MAX the same 64 bits are either a negative number (8-byte form)
  // or a large unsigned one (16-byte form, object marker 0x14).
  const std::string binary = binaryFormOf(node);
  if (binary.size() > kFirstObject && static_cast<std::uint8_t>(binary[kFirstObject]) == 0x14) return Value(raw);
  return Value(static_cast<std::int64_t>(raw));
}

Value dateValue(plist_t node) {
  const std::string binary = binaryFormOf(node);
  // A date object is the marker 0x33 and eight bytes of a double, so with the header at least 8 +
  // 9 = 17 bytes must be present before any are read.
  if (binary.size() < kFirstObject + 9 || static_cast<std::uint8_t>(binary[kFirstObject]) != 0x33)
    throw PropertyListError("property list date could not be read");
  std::uint64_t bits = 0;
  // The double is stored with its highest byte first. Shifting the bytes in one by one gives the
  // right bits whatever the byte order of the machine.
  for (std::size_t i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<std::uint8_t>(binary[kFirstObject + 1 + i]);
  double seconds = 0;
  std::memcpy(&seconds, &bits, sizeof seconds);
  auto date = dateFromSecondsSinceReferenceDate(seconds);
  if (!date) throw PropertyListError("property list date lies outside the supported range");
  return Value(*date);
}

Value fromPlist(plist_t node, std::size_t depth) {
  // Bounds the recursion below. The root counts as 1, so a value at exactly kMaxPropertyListDepth
  // is still accepted.
  if (depth > kMaxPropertyListDepth) throw PropertyListError("property list is nested too deeply");
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT:
      return integerValue(node);
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      // The pointer belongs to the node and must not be freed, unlike the key in the next case,
      // which is an allocated copy. The same holds for the bytes of a data node.
      const char* text = plist_get_string_ptr(node, &length);
      return Value(std::string(text ? text : "", text ? length : 0));
    }
    case PLIST_KEY: {
      char* key = nullptr;
      plist_get_key_val(node, &key);
      std::unique_ptr<char, MallocFree> owned(key);
      return Value(std::string(key ? key : ""));
    }
    case PLIST_DATE:
      return dateValue(node);
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(node, &length));
      return Value(bytes ? Data(bytes, bytes + length) : Data{});
    }
    case PLIST_ARRAY: {
      Array array;
      const std::uint32_t size = plist_array_get_size(node);
      array.reserve(size);
      for (std::uint32_t i = 0; i < size; ++i) array.push_back(fromPlist(plist_array_get_item(node, i), depth + 1));
      return Value(std::move(array));
    }
    case PLIST_DICT: {
      Dictionary dictionary;
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      // libplist allocates the iterator with malloc and leaves its release to the caller; the
      // owner also covers a nested fromPlist that throws.
      std::unique_ptr<void, MallocFree> ownedIterator(iterator);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        std::unique_ptr<char, MallocFree> ownedKey(key);
        // A missing item marks the end of the dictionary, so an empty one leaves on the first
        // pass.
        if (!item) break;
        // If a key occurs twice, the later value replaces the earlier one.
        dictionary.insert_or_assign(std::string(key ? key : ""), fromPlist(item, depth + 1));
      }
      return Value(std::move(dictionary));
    }
    case PLIST_UID: {
      // Keyed archives' object references; the XML form writes them as this dictionary.
      std::uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      return Value(Dictionary{{"CF$UID", uid <= static_cast<std::uint64_t>(INT64_MAX)
                                             ? Value(static_cast<std::int64_t>(uid))
                                             : Value(uid)}});
    }
    case PLIST_NONE:
      break;
  }
  throw PropertyListError("property list holds a value of an unknown type");
}

// One scalar node made by libplist's own XML reader, for values its
// constructors cannot make (unsigned integers above INT64_MAX, dates beyond
// the 32-bit seconds of plist_new_date).
PlistPtr nodeFromXmlFragment(const std::string& element) {
  // The element goes in without any escaping, so callers may pass only text free of markup
  // characters, as the digits and the ISO date are.
  const std::string document = "<plist version=\"1.0\">" + element + "</plist>";
  plist_t node = nullptr;
  plist_from_xml(document.data(), static_cast<std::uint32_t>(document.size()), &node);
  if (!node) throw PropertyListError("value cannot be written to a property list: " + element);
  return PlistPtr(node);
}

void requireNoNul(const std::string& text, const char* what) {
  // libplist takes these texts as C strings, which end at the first NUL: "a\0b" would be written
  // as "a". Refusing it avoids losing the rest silently.
  if (text.find('\0') != std::string::npos)
    throw PropertyListError(std::string(what) + " with a NUL character cannot be written to an XML property list");
}

PlistPtr toPlist(const Value& value, std::size_t depth) {
  if (depth > kMaxPropertyListDepth) throw PropertyListError("value is nested too deeply for a property list");
  switch (value.type()) {
    case Value::Type::Null:
      throw PropertyListError("a null value cannot be written to a property list");
    case Value::Type::Boolean:
      return PlistPtr(plist_new_bool(*value.asBool() ? 1 : 0));
    case Value::Type::Integer:
      // The cast keeps the bits, so -1 is passed as 18446744073709551615. That is why large
      // unsigned values need the other route below.
      return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(*value.asInt64())));
    case Value::Type::Unsigned: {
      const std::uint64_t u = *value.asUInt64();
      // Values that fit are written like signed ones and therefore read back as Integer, not
      // Unsigned.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return PlistPtr(plist_new_uint(u));
      return nodeFromXmlFragment("<integer>" + std::to_string(u) + "</integer>");
    }
    case Value::Type::Real:
      return PlistPtr(plist_new_real(*value.asReal()));
    case Value::Type::String:
      requireNoNul(*value.asString(), "a string");
      return PlistPtr(plist_new_string(value.asString()->c_str()));
    case Value::Type::Date: {
      // XML dates carry whole seconds.
      const auto seconds = std::chrono::floor<std::chrono::seconds>(*value.asDate());
      const std::int64_t sinceReference =
          seconds.time_since_epoch().count() - static_cast<std::int64_t>(kReferenceDateSince1970);
      // 32-bit seconds around 2001 reach from late 1932 to early 2069. The start of 1970 is
      // -978307200 and fits; a date in 1900 goes through the XML text instead.
      if (sinceReference >= INT32_MIN && sinceReference <= INT32_MAX)
        return PlistPtr(plist_new_date(static_cast<std::int32_t>(sinceReference), 0));
      return nodeFromXmlFragment("<date>" + iso8601Text(*value.asDate()) + "</date>");
    }
    case Value::Type::Data: {
      const Data& data = *value.asData();
      return PlistPtr(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    case Value::Type::Array: {
      PlistPtr array(plist_new_array());
      for (const Value& element : *value.asArray())
        plist_array_append_item(array.get(), toPlist(element, depth + 1).release());
      return array;
    }
    case Value::Type::Dictionary: {
      PlistPtr dictionary(plist_new_dict());
      for (const auto& [key, element] : *value.asDictionary()) {
        requireNoNul(key, "a dictionary key");
        plist_dict_set_item(dictionary.get(), key.c_str(), toPlist(element, depth + 1).release());
      }
      return dictionary;
    }
  }
  throw PropertyListError("value of an unknown type cannot be written to a property list");
}

// Serves only to recognise XML; the parser is still given the original text, mark and blanks
// included.
std::string_view skipByteOrderMarkAndBlanks(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  return text;
}

}  // namespace

Value readPropertyList(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) throw PropertyListError("empty input is not a property list");
  // libplist takes 32-bit lengths. Without this check 4294967297 bytes would be passed on as a
  // length of 1.
  if (bytes.size() > UINT32_MAX) throw PropertyListError("property list is too large to read");
  const std::string_view text = asText(bytes);
  const auto length = static_cast<std::uint32_t>(bytes.size());
  plist_t root = nullptr;
  if (text.starts_with("bplist")) {
    // The general prefix is tested first so that another binary version gets its own message and
    // not the one for unknown input.
    if (!text.starts_with(kBinaryMagic)) throw PropertyListError("unsupported binary property list version");
    // Must come before libplist parses: the depth check in fromPlist runs only once the whole tree
    // has been built. The XML branch keeps the same order.
    checkBinaryPropertyListShape(bytes);
    plist_from_bin(text.data(), length, &root);
    if (!root) throw PropertyListError("malformed binary property list");
  } else if (skipByteOrderMarkAndBlanks(text).starts_with("<")) {
    checkXmlPropertyListDepth(bytes);
    plist_from_xml(text.data(), length, &root);
    if (!root) throw PropertyListError("malformed XML property list");
  } else {
    throw PropertyListError("input is neither an XML nor a binary property list");
  }
  // Takes ownership before the conversion, which can throw on depth, dates or unknown types.
  PlistPtr owned(root);
  return fromPlist(root, 1);
}

Value readPropertyList(const std::string& text) {
  return readPropertyList(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string writeXmlPropertyList(const Value& value) {
  PlistPtr root = toPlist(value, 1);
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  // Owns the buffer before the check and the copy, so it is freed on either way out; a null
  // pointer is harmless to free.
  std::unique_ptr<char, MallocFree> owned(xml);
  if (!xml) throw PropertyListError("property list could not be written");
  return std::string(xml, length);
}

}  // namespace vorne
