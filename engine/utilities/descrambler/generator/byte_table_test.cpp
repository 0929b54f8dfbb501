// The plain byte tables the generator reads, and the faults it names.

#include "engine/utilities/descrambler/generator/byte_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/testing/temporary_tree.h"

namespace valdrin::engine::byte_tables {
namespace {

using ::testing::HasSubstr;

// Gives each test its own temporary folder; table() writes the JSON there and returns the path
// that readByteTable takes.
class ByteTableTest : public ::testing::Test {
 protected:
  std::filesystem::path table(const std::string& json) { return tree_.file("bytes.json", json); }

  valdrin::testing::TemporaryTree tree_;
};

TEST_F(ByteTableTest, ReadsTextAndHexEntries) {
  // Entry b has no "use" and mixes upper and lower case digits; entry c has a "hex" that is
  // present but empty.
  const auto entries = readByteTable(table(R"({"entries": [
      {"name": "a", "use": "note", "text": "AB"},
      {"name": "b", "hex": "00 Ff 7e"},
      {"name": "c", "hex": ""}]})"));
  // The indexing below would run past the end of a shorter list.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_EQ(entries[0].use, "note");
  EXPECT_EQ(entries[0].plain, (std::vector<std::uint8_t>{'A', 'B'}));
  EXPECT_EQ(entries[1].plain, (std::vector<std::uint8_t>{0x00, 0xff, 0x7e}));
  // An empty "hex" counts as given and yields no bytes, whereas an entry with neither key is
  // refused in NamesEachFault.
  EXPECT_TRUE(entries[2].plain.empty());
}

TEST_F(ByteTableTest, NamesEachFault) {
  // Each pair is a table and a fragment its error must contain. 4E433 is well-formed as a number
  // but lies beyond the range of a double (about 1.8E308), and is still to be reported as not
  // JSON.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "not JSON"},
      {"4E433", "not JSON"},
      {R"({"entries": [], "more": 1})", "only the list"},
      {R"({"entries": [{"name": "a", "text": "x", "colour": "red"}]})", "unknown key \"colour\""},
      {R"({"entries": [{"name": "a", "text": 5}]})", "\"text\" is not a text"},
      {R"({"entries": [{"text": "x"}]})", "no \"name\""},
      {R"({"entries": [{"name": "1a", "text": "x"}]})", "not an identifier"},
      {R"({"entries": [{"name": "a", "text": "x"}, {"name": "a", "hex": "00"}]})", "used twice"},
      {R"({"entries": [{"name": "a", "text": "x", "hex": "00"}]})", "exactly one of"},
      {R"({"entries": [{"name": "a"}]})", "exactly one of"},
      {R"({"entries": [{"name": "a", "hex": "0g"}]})", "bad hex"},
      {R"({"entries": [{"name": "a", "hex": "001"}]})", "bad hex"},
  };
  for (const auto& [json, fault] : cases) {
    try {
      readByteTable(table(json));
      // Reached only when the reader accepted a faulty table.
      ADD_FAILURE() << json;
    } catch (const std::runtime_error& error) {
      // Only a fragment is compared, which leaves the rest of the message, such as the file's
      // name, free to vary.
      EXPECT_THAT(error.what(), HasSubstr(fault)) << json;
    }
  }
  EXPECT_THROW(readByteTable(tree_.path("missing.json")), std::runtime_error);
}

TEST_F(ByteTableTest, GeneratedCodeHoldsOnlyScrambledBytesInTheNamespaceAsked) {
  // The note contains a line break because a raw one would end the generated // comment and spill
  // the rest into code.
  const std::vector<ByteEntry> entries = {{"marker", "a note\nthat spans lines", {'p', 'l', 'a', 'i', 'n'}}};
  const auto header = byteTableHeader(entries, "valdrin::engine::family_x");
  EXPECT_THAT(header, HasSubstr("namespace valdrin::engine::family_x {"));
  EXPECT_THAT(header, HasSubstr("// a note that spans lines\nstd::span<const std::uint8_t> marker();"));
  const auto source = byteTableSource(entries, "valdrin::engine::family_x", "engine/x/byte_table.h");
  EXPECT_THAT(source, HasSubstr("#include \"engine/x/byte_table.h\""));
  // Rebuilds the array text the source should hold. With length 5 as the first key, "plain"
  // becomes 117, 28, 13, 8, 7: 'p' is 112 ^ 5, then 'l' is 108 ^ 112.
  std::string numbers;
  for (const auto byte : scrambleBytes(entries[0].plain)) numbers += " " + std::to_string(byte) + ",";
  EXPECT_THAT(source, HasSubstr(numbers));
  // Both generators must refuse a bad namespace: one with spaces, and one that ends in a separator
  // with no name after it.
  EXPECT_THROW(byteTableHeader(entries, "not a namespace"), std::runtime_error);
  EXPECT_THROW(byteTableSource(entries, "a::", "x.h"), std::runtime_error);
}

}  // namespace
}  // namespace valdrin::engine::byte_tables
