/*
 * Checks readPlainTable against real files laid in a fresh temporary folder for each test. One
 * test reads a good table and compares texts, indexed tables and inputs in order; the other feeds
 * malformed tables one at a time and looks for a telling fragment of each error message. Both go
 * through the fixture's write(), whose returned path is handed straight to the reader.
 */
#include "plugins/frame/scrambler/table_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace valdrin::scrambler {
namespace {

class TableSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a string
    // literal.
    char pattern[] = "/tmp/valdrin-table-source-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path write(const std::string& name, const std::string& text) {
    const auto path = folder_ / name;
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the caller reads the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path folder_;
};

TEST_F(TableSourceTest, ReadsTextsFilesAndIndexedTablesInOrder) {
  write("rules/a.yar", "rule a { condition: true }");
  const auto table = readPlainTable(write("t.json", R"({"entries": ["one", {"use": "note", "file": "rules/a.yar"},
      {"text": ""}], "tables": [{"name": "names", "entries": ["x", "y"]}]})"));
  EXPECT_THAT(table.entries, testing::ElementsAre("one", "rule a { condition: true }", ""));
  ASSERT_EQ(table.tables.size(), 1u);
  EXPECT_EQ(table.tables[0].name, "names");
  EXPECT_THAT(table.tables[0].entries, testing::ElementsAre("x", "y"));
  // The table file itself comes first, then the files its entries name.
  EXPECT_THAT(table.inputs, testing::ElementsAre(folder_ / "t.json", folder_ / "rules/a.yar"));
}

TEST_F(TableSourceTest, RefusesTablesThatCannotBeScrambledFaithfully) {
  // In UTF-8 the byte 0xE9 opens a three-byte sequence; here nothing follows it, so the text is
  // invalid.
  write("latin1.txt", std::string("caf\xe9", 4));
  const struct {
    const char* json;
    const char* why;
  } cases[] = {
      {"[1, 2]", "not a JSON object"},
      {"{\"entries\": ", "not JSON"},
      {"4E433", "not JSON"},
      {"{\"entry\": []}", "unknown key"},
      {"{\"entries\": [\"a\\u0000b\"]}", "zero byte"},
      {"{\"entries\": [{\"file\": \"latin1.txt\"}]}", "not valid UTF-8"},
      {"{\"entries\": [{\"file\": \"../outside\"}]}", "leaves the table's folder"},
      {"{\"entries\": [{\"file\": \"/etc/hostname\"}]}", "not relative"},
      {"{\"entries\": [{\"file\": \"missing.yar\"}]}", "cannot read"},
      {"{\"entries\": [{\"text\": \"a\", \"file\": \"b\"}]}", "exactly one"},
      {"{\"entries\": [7]}", "neither a text nor an object"},
      {"{\"tables\": [{\"name\": \"1st\", \"entries\": [\"a\"]}]}", "not an identifier"},
      {"{\"tables\": [{\"name\": \"t\", \"entries\": [\"a\"]}, {\"name\": \"t\", \"entries\": [\"b\"]}]}", "used twice"},
      {"{\"tables\": [{\"name\": \"t\", \"entries\": []}]}", "has no entries"},
  };
  for (const auto& c : cases) {
    const auto path = write("bad.json", c.json);
    try {
      readPlainTable(path);
      // Reached only when nothing was thrown. An exception that is not a std::runtime_error passes
      // the catch and fails the test too.
      ADD_FAILURE() << c.json;
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), testing::HasSubstr(c.why)) << c.json;
    }
  }
}

}  // namespace
}  // namespace valdrin::scrambler
