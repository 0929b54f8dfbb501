/*
 * Checks a table generated for this test against its plain source, VALDRIN_TEST_TABLE, and the
 * run-time functions beneath it on hand-made entries. The generated getters already give text when
 * the tests start, since the table is descrambled at load time. The expected texts come from the
 * plain file at run time; a literal copy of a searched text in this program would defeat the
 * search of the executable.
 */
#include "plugins/frame/scrambled_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "plugins/frame/scrambler/table_key.h"
#include "plugins/frame/scrambler/table_source.h"
#include "plugins/frame/string_constants.h"
#include "plugins/frame/string_table.h"

namespace valdrin {
namespace {

using table::extraTableCount;
using table::extraTableEntry;
using table::stringTableCount;
using table::stringTableEntry;

// The plain table is read at run time, so that its texts are in this test
// program only where the scrambled table puts them.
const scrambler::PlainTable& plainTable() {
  static const auto plain = scrambler::readPlainTable(VALDRIN_TEST_TABLE);
  return plain;
}

// In the order of the plain file's entries list, because the tests compare the two by index.
std::vector<const char*> getters() {
  return {table::stringTableEntry0(), table::stringTableEntry1(), table::stringTableEntry2(),
          table::stringTableEntry3(), table::stringTableEntry4()};
}

TEST(ScrambledTableTest, EveryEntryDescramblesToItsPlainText) {
  const auto& plain = plainTable();
  const auto texts = getters();
  ASSERT_EQ(texts.size(), plain.entries.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_NE(texts[i], nullptr) << i;
    EXPECT_EQ(texts[i], plain.entries[i]) << i;
  }
  // The indexed tables follow the plain file's order: stringTable is tables[0] and extraTable is
  // tables[1].
  EXPECT_EQ(stringListFromTable(&stringTableCount, &stringTableEntry), plain.tables.at(0).entries);
  EXPECT_EQ(stringListFromTable(&extraTableCount, &extraTableEntry), plain.tables.at(1).entries);
  EXPECT_EQ(makeStringConstant(&table::stringTableEntry2), plain.entries[2]);
}

TEST(ScrambledTableTest, IndexedTablesAnswerOnlyInsideTheirRange) {
  ASSERT_EQ(stringTableCount(), 3);
  // With three entries the valid indexes are 0 to 2, so 3 is the first past the end, and -1 must
  // not turn into a huge unsigned index.
  for (const std::int32_t outside : {-1, 3, 4, INT32_MIN, INT32_MAX}) EXPECT_EQ(stringTableEntry(outside), nullptr);
  EXPECT_EQ(extraTableEntry(1), nullptr);
  EXPECT_STREQ(extraTableEntry(0), "only");
}

TEST(ScrambledTableTest, TheExecutableHoldsNoEntryInPlain) {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string image{std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(image.empty());
  const auto& plain = plainTable();
  for (const auto* text : {&plain.entries[0], &plain.entries[2], &plain.tables[0].entries[0]}) {
    EXPECT_EQ(image.find(*text), std::string::npos) << *text;
  }
}

// XOR with the same key twice restores the scrambled bytes, so a second pass over a buffer would
// show here as garbled text.
TEST(ScrambledTableTest, DescramblingAgainFromManyThreadsChangesNothing) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) threads.emplace_back([] { table::descrambleStringTable(); });
  for (auto& thread : threads) thread.join();
  const auto texts = getters();
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], plainTable().entries[i]) << i;
}

TEST(ScrambledTableTest, FreshEntriesFromManyThreadsAreDescrambledOnce) {
  constexpr std::uint64_t key = 0x1122334455667788ull;
  static const std::string plain = "a text of twenty-one";
  static std::vector<unsigned char> scrambledBytes(plain.begin(), plain.end());
  // The terminating zero is scrambled too: 20 characters and the zero make the 21 bytes of the
  // buffer. With this key the first byte, 'a' or 0x61, becomes 0x61 ^ 0x88 = 0xe9.
  scrambledBytes.push_back(0);
  scrambled::applyKey(scrambledBytes.data(), scrambledBytes.size(), key);
  // Static, as a generated table's are: the exit handler wipes it later.
  static char buffer[21];
  static scrambled::Entry entries[1] = {{buffer, sizeof buffer, nullptr}};
  entries[0].scrambled = scrambledBytes.data();
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) threads.emplace_back([] { scrambled::descramble(entries, key); });
  for (auto& thread : threads) thread.join();
  EXPECT_STREQ(scrambled::published(entries[0]), plain.c_str());
  EXPECT_FALSE(entries[0].pending);
  scrambled::wipeStringBuffer(&entries[0]);
  // Each of the 21 bytes must be zero, not just the first, which alone would make the text look
  // empty.
  EXPECT_THAT(buffer, testing::Each(0));
}

TEST(ScrambledTableTest, KeyBytesGoLeastSignificantFirstAndWrapEveryEight) {
  constexpr std::uint64_t key = 0x0807060504030201ull;
  // XOR into zeros leaves the key bytes themselves; byte 12 takes key byte 12 mod 8 = 4, whose
  // value is 5.
  std::vector<unsigned char> bytes(13, 0);
  scrambled::applyKey(bytes.data(), bytes.size(), key);
  EXPECT_THAT(bytes, testing::ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5));
}

TEST(ScrambledTableTest, EachPluginHasItsOwnKeyWithoutZeroBytes) {
  const std::vector<std::string> names = {"Amberlit", "Brovanic", "Cindrel", "Dalvex", "Elmquar", "Fennoq", "Gorvash",
                                          "Hollarn", "Ivrenth", "Jolvane", "Korbrisk", "Lumquist", "Marlobex", "Olvatch"};
  std::set<std::uint64_t> keys;
  for (const auto& name : names) {
    const auto key = scrambler::tableKey(name);
    keys.insert(key);
    for (int byte = 0; byte < 8; ++byte) EXPECT_NE((key >> (8 * byte)) & 0xff, 0u) << name;
  }
  // The set drops duplicates, so equal sizes mean that no two names share a key.
  EXPECT_EQ(keys.size(), names.size());
  EXPECT_EQ(scrambler::tableKey("Cindrel"), scrambler::tableKey("Cindrel"));
}

TEST(ScrambledTableDeathTest, AMissingEntryStopsTheProcess) {
  EXPECT_DEATH(makeStringConstant([]() -> const char* { return nullptr; }), "before it was descrambled");
  // The list claims two entries and the second is null: the process must stop rather than return a
  // list with one text.
  EXPECT_DEATH(stringListFromTable([] { return std::int32_t{2}; },
                                   [](std::int32_t at) -> const char* { return at == 0 ? "first" : nullptr; }),
               "before it was descrambled");
}

}  // namespace
}  // namespace valdrin
