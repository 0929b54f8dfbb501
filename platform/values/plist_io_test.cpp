/*
 * Tests readPropertyList and writeXmlPropertyList from both ends. One manifest text is read as XML
 * and, after libplist has converted it, as binary, and both results go through the same
 * expectations. Helpers assemble binary lists byte by byte and XML by repetition, which gives
 * exact control over nesting depth, shared objects and broken layouts. The other tests cover the
 * round trip, values without a written form, and malformed input, which must end in
 * PropertyListError.
 */
#include "platform/values/plist_io.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/values/date.h"

namespace vorne {
namespace {

using namespace std::chrono_literals;

// A plugin manifest with one value of every property-list type.
constexpr const char* kManifestXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Vorne//DTD PLIST 1.0//EN" "https://vorne.example/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Valdrin</key>
  <dict>
    <key>Identifier</key><string>com.orvel.test &amp; more</string>
    <key>Priority</key><string>Standard</string>
    <key>RunEvents</key><array><string>Periodic</string><string>Login</string></array>
    <key>Version</key><integer>3</integer>
  </dict>
  <key>Negative</key><integer>-42</integer>
  <key>Smallest</key><integer>-9223372036854775808</integer>
  <key>Huge</key><integer>18446744073709551615</integer>
  <key>Ratio</key><real>0.25</real>
  <key>Enabled</key><true/>
  <key>Disabled</key><false/>
  <key>Built</key><date>2024-02-29T12:34:56Z</date>
  <key>Blob</key><data>3q2+7w==</data>
  <key>Name</key><string>Grüße</string>
  <key>Empty</key><array/>
</dict>
</plist>
)";

Date utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

// Deleter for a unique_ptr to void, which is what plist_t points to. plist_free releases the whole
// tree, so it is meant for a root, not for a node inside another tree.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};

// The caller keeps root. plist_to_bin allocates the buffer, so its bytes are copied into the
// vector before the buffer is released with free.
std::vector<std::uint8_t> binaryOf(plist_t root) {
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  std::vector<std::uint8_t> out(bytes, bytes + length);
  std::free(bytes);
  return out;
}

// Builds a binary property list from raw object encodings (2-byte references,
// 4-byte offsets), for shapes no writer would produce.
std::vector<std::uint8_t> rawBinaryList(const std::vector<std::vector<std::uint8_t>>& objects) {
  std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint32_t> offsets;
  for (const auto& object : objects) {
    // The offset is taken before the object is appended and counts from the start of the file, so
    // the first object sits at 8, right after the magic.
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), object.begin(), object.end());
  }
  const std::uint64_t tableOffset = out.size();
  for (auto offset : offsets)
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(offset >> shift));
  std::vector<std::uint8_t> trailer(32, 0);
  // Bytes 6 and 7 give the widths of an offset and of a reference, and must agree with the table
  // written above and with arrayObject.
  trailer[6] = 4;
  trailer[7] = 2;
  // Bytes 8 to 15 hold the object count and 24 to 31 the table offset, both big-endian. Bytes 16
  // to 23, the top object, stay zero, so the first object passed in is the root.
  for (int i = 0; i < 8; ++i) {
    trailer[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(objects.size()) >> (56 - 8 * i));
    trailer[24 + i] = static_cast<std::uint8_t>(tableOffset >> (56 - 8 * i));
  }
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// An array object of up to 14 references.
std::vector<std::uint8_t> arrayObject(std::initializer_list<std::uint16_t> refs) {
  // The low four bits hold the count, and 15 there would announce a separate size object, hence
  // the limit of 14. References 1 and 2 give A2 00 01 00 02.
  std::vector<std::uint8_t> object{static_cast<std::uint8_t>(0xA0 | refs.size())};
  for (auto ref : refs) {
    object.push_back(static_cast<std::uint8_t>(ref >> 8));
    object.push_back(static_cast<std::uint8_t>(ref));
  }
  return object;
}

// Arrays nested `depth` levels deep, each object referring to the next.
std::vector<std::uint8_t> nestedBinaryArrays(std::uint16_t depth) {
  std::vector<std::vector<std::uint8_t>> objects;
  // Depth 3 gives A1 00 01, A1 00 02 and the closing A0. The sum i + 1 is an int, so the
  // comparison does not wrap at the 16-bit limit.
  for (std::uint16_t i = 0; i + 1 < depth; ++i) objects.push_back(arrayObject({static_cast<std::uint16_t>(i + 1)}));
  objects.push_back(arrayObject({}));
  return rawBinaryList(objects);
}

std::string nestedXmlArrays(std::size_t depth) {
  std::string xml = "<plist version=\"1.0\">";
  for (std::size_t i = 0; i < depth; ++i) xml += "<array>";
  for (std::size_t i = 0; i < depth; ++i) xml += "</array>";
  return xml + "</plist>";
}

// Shared by the XML and the binary test. A failed ASSERT_NE leaves only this function, so the
// calling test goes on after it.
void expectManifest(const Value& plist) {
  const Value* valdrin = plist.find("Valdrin");
  ASSERT_NE(valdrin, nullptr);
  EXPECT_EQ(*valdrin->find("Identifier"), Value("com.orvel.test & more"));
  EXPECT_EQ(*valdrin->find("RunEvents"), Value(Array{"Periodic", "Login"}));
  // The type is checked apart from the number because Value equality treats an Integer and an
  // Unsigned of the same number as equal.
  EXPECT_EQ(valdrin->find("Version")->type(), Value::Type::Integer);
  EXPECT_EQ(valdrin->find("Version")->asInt64(), 3);

  EXPECT_EQ(plist.find("Negative")->type(), Value::Type::Integer);
  EXPECT_EQ(plist.find("Negative")->asInt64(), -42);
  EXPECT_EQ(plist.find("Smallest")->asInt64(), INT64_MIN);
  EXPECT_EQ(plist.find("Huge")->type(), Value::Type::Unsigned);
  EXPECT_EQ(plist.find("Huge")->asUInt64(), UINT64_MAX);
  EXPECT_EQ(*plist.find("Ratio"), Value(0.25));
  EXPECT_EQ(*plist.find("Enabled"), Value(true));
  EXPECT_EQ(*plist.find("Disabled"), Value(false));
  EXPECT_EQ(*plist.find("Built"), Value(utc(2024, 2, 29, 12, 34, 56)));
  EXPECT_EQ(*plist.find("Blob"), Value(Data{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(*plist.find("Name"), Value("Grüße"));
  EXPECT_EQ(*plist.find("Empty"), Value(Array{}));
}

TEST(PropertyListTest, ReadsEveryTypeFromXml) { expectManifest(readPropertyList(std::string(kManifestXml))); }

TEST(PropertyListTest, ReadsEveryTypeFromBinary) {
  plist_t parsed = nullptr;
  const std::string xml(kManifestXml);
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &parsed);
  // Takes ownership before the assertion, so that its early return still frees the tree.
  std::unique_ptr<void, PlistFree> root(parsed);
  ASSERT_NE(parsed, nullptr);
  // Binary dates keep their fraction, which the XML form cannot carry.
  plist_dict_set_item(parsed, "Precise", plist_new_date(-1, 500000));
  const auto binary = binaryOf(parsed);
  ASSERT_EQ(std::string(binary.begin(), binary.begin() + 8), "bplist00");

  const Value plist = readPropertyList(binary);
  expectManifest(plist);
  // Property-list dates count from 2001-01-01 UTC, so -1 second plus 500000 microseconds is half a
  // second before that midnight.
  EXPECT_EQ(*plist.find("Precise"), Value(utc(2000, 12, 31, 23, 59, 59) + 500ms));
}

TEST(PropertyListTest, XmlRoundTripKeepsTypesAndValues) {
  // Picks edge values: INT64_MAX + 1 is the smallest number that needs Unsigned, the text holds
  // characters XML must escape, and the dates lie on both sides of 1970 and 2001.
  const Dictionary original{
      {"signed", Value(-7)},
      {"unsigned", Value(static_cast<std::uint64_t>(INT64_MAX) + 1)},
      {"real", Value(-1.5e300)},
      {"text", Value("<tag> & \"quotes\" 'apostrophes' \xC3\xA9")},
      {"empty text", Value("")},
      {"data", Value(Data{0x00, 0xFF, 0x10})},
      {"dates", Value(Array{utc(2001, 1, 1, 0, 0, 0), utc(1901, 5, 6, 7, 8, 9), utc(2200, 12, 31, 23, 59, 59),
                            utc(1700, 1, 1, 0, 0, 0)})},
      {"nested", Value(Dictionary{{"list", Value(Array{Value(true), Value(Dictionary{})})}})},
  };
  const std::string xml = writeXmlPropertyList(Value(original));
  EXPECT_NE(xml.find("<integer>9223372036854775808</integer>"), std::string::npos);
  const Value back = readPropertyList(xml);
  for (const auto& [key, value] : original) {
    ASSERT_NE(back.find(key), nullptr) << key;
    EXPECT_EQ(*back.find(key), value) << key;
  }
  // The loop would miss extra keys in the result, so the size is compared too. The types are
  // checked separately because equality ignores signedness.
  EXPECT_EQ(back.asDictionary()->size(), original.size());
  EXPECT_EQ(back.find("unsigned")->type(), Value::Type::Unsigned);
  EXPECT_EQ(back.find("signed")->type(), Value::Type::Integer);
}

TEST(PropertyListTest, XmlDatesAreWrittenInWholeSeconds) {
  // The 750 ms are dropped, not rounded: the text says 08:00:00, not 08:00:01.
  const Date date = utc(2010, 6, 1, 8, 0, 0) + 750ms;
  const std::string xml = writeXmlPropertyList(Value(date));
  EXPECT_NE(xml.find("<date>2010-06-01T08:00:00Z</date>"), std::string::npos);
  EXPECT_EQ(readPropertyList(xml), Value(utc(2010, 6, 1, 8, 0, 0)));
}

TEST(PropertyListTest, ValuesWithoutAPropertyListFormCannotBeWritten) {
  EXPECT_THROW(writeXmlPropertyList(Value()), PropertyListError);
  EXPECT_THROW(writeXmlPropertyList(Value(Dictionary{{"key", Value(nullptr)}})), PropertyListError);
  // libplist would silently cut the text at the NUL.
  EXPECT_THROW(writeXmlPropertyList(Value(std::string("ab\0cd", 5))), PropertyListError);
  EXPECT_THROW(writeXmlPropertyList(Value(Dictionary{{std::string("k\0ey", 4), Value(1)}})), PropertyListError);
}

TEST(PropertyListTest, NestingDepthIsBoundedInBothFormats) {
  // 512 is kMaxPropertyListDepth, so these are the deepest nested arrays accepted, and 513 below
  // is the first depth refused.
  EXPECT_NO_THROW(readPropertyList(nestedXmlArrays(512)));
  EXPECT_NO_THROW(readPropertyList(nestedBinaryArrays(512)));
  // A readable dictionary built by hand: D1 is one pair with its key in object 1 and its value in
  // object 2. The malformed key cases reuse this layout and change only the key.
  EXPECT_EQ(readPropertyList(rawBinaryList({{0xD1, 0, 1, 0, 2}, {0x53, 'a', 'b', 'c'}, {0x51, 'x'}})),
            Value(Dictionary{{"abc", "x"}}));
  EXPECT_THROW(readPropertyList(nestedXmlArrays(513)), PropertyListError);
  EXPECT_THROW(readPropertyList(nestedBinaryArrays(513)), PropertyListError);
  // Deep enough to exhaust the stack inside libplist if it ever got there.
  EXPECT_THROW(readPropertyList(nestedXmlArrays(300000)), PropertyListError);
  EXPECT_THROW(readPropertyList(nestedBinaryArrays(60000)), PropertyListError);

  // The start value is one level and the loop adds 600, so the writer meets 601 levels.
  Value deep = Value(Array{});
  for (int i = 0; i < 600; ++i) deep = Value(Array{deep});
  EXPECT_THROW(writeXmlPropertyList(deep), PropertyListError);
}

struct MalformedCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<MalformedCase> malformedCases() {
  const auto valid = nestedBinaryArrays(3);
  auto truncated = valid;
  // The shape check takes the last 32 bytes as the trailer. That window now starts five bytes
  // early, so the offset width is read from a zero byte and refused.
  truncated.resize(truncated.size() - 5);
  auto badTopObject = valid;
  badTopObject[badTopObject.size() - 9] = 7;  // the top object's index, past the three objects
  auto badOffset = valid;
  badOffset[badOffset.size() - 33] = 0xFF;  // the last object's offset points past the objects
  // Each level refers twice to the next: 2^40 values from a few hundred bytes.
  std::vector<std::vector<std::uint8_t>> doubling;
  // The 41 objects make a list of 405 bytes, and 41 levels stay within the depth limit, so it
  // takes the budget on expanded values to stop this list.
  for (std::uint16_t i = 0; i < 40; ++i)
    doubling.push_back(arrayObject({static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i + 1)}));
  doubling.push_back(arrayObject({}));
  return {
      {"empty", {}},
      {"plain text", bytesOf("Identifier = com.orvel.test;")},
      {"json", bytesOf(R"({"Identifier": "com.orvel.test"})")},
      {"unclosed XML", bytesOf("<plist version=\"1.0\"><dict><key>a</key><string>b</string>")},
      {"XML dictionary without keys", bytesOf("<plist><dict><string>a</string></dict></plist>")},
      {"empty XML plist", bytesOf("<plist version=\"1.0\"></plist>")},
      {"magic only", bytesOf("bplist00")},
      {"other binary version", bytesOf("bplist15" + std::string(40, '\0'))},
      {"truncated binary", truncated},
      {"top object out of range", badTopObject},
      {"offset past the objects", badOffset},
      {"array that contains itself", rawBinaryList({arrayObject({0})})},
      {"reference to a missing object", rawBinaryList({arrayObject({1})})},
      {"exponential sharing", rawBinaryList(doubling)},
      // libplist would abort on the first and reject the second.
      {"dictionary key holding NUL", rawBinaryList({{0xD1, 0, 1, 0, 2}, {0x53, 'a', 0, 'b'}, {0x51, 'x'}})},
      {"dictionary key that is a number", rawBinaryList({{0xD1, 0, 1, 0, 2}, {0x10, 5}, {0x51, 'x'}})},
  };
}

TEST(PropertyListTest, MalformedInputThrowsPropertyListError) {
  for (const auto& c : malformedCases()) {
    SCOPED_TRACE(c.name);
    // Only PropertyListError counts as the right outcome; another exception type passes this
    // handler and fails the test.
    try {
      readPropertyList(c.bytes);
      ADD_FAILURE() << "read without error";
    } catch (const PropertyListError& error) {
      EXPECT_GT(std::string(error.what()).size(), 10u);
    }
  }
}

}  // namespace
}  // namespace vorne
