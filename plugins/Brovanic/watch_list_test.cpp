/*
 * Checks the matching rule on a small list made for it, then holds the plugin's own table to that
 * rule, so that an entry which could never match is noticed.
 */
#include <gtest/gtest.h>

#include "plugins/Brovanic/string_table.h"
#include "plugins/Brovanic/watch_list.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

TEST(WatchListTest, TheTextIsLowerCasedTheEntriesAreNot) {
  const std::vector<std::string> list = {"abc", "Xyz", "", "école"};
  struct Case {
    const char* text;
    bool matches;
  };
  // "Xyz" fails even against itself: the text becomes "xyz" while the entry keeps its capital. The
  // false cases also show that the empty entry in the list matches nothing.
  for (const auto& c : std::initializer_list<Case>{{"ABC", true},
                                                   {"say abc now", true},
                                                   {"aBc", true},
                                                   {"Xyz", false},
                                                   {"xyz", false},
                                                   {"ÉCOLE du soir", true},
                                                   {"", false},
                                                   {"ab c", false}}) {
    EXPECT_EQ(matchesWatchList(c.text, list), c.matches) << c.text;
  }
  EXPECT_FALSE(matchesWatchList("anything", {""}));
}

TEST(WatchListTest, TheTablesTenEntriesCanEachMatch) {
  ASSERT_EQ(table::stringTableCount(), 10);
  for (const auto& entry : stringListFromTable(table::stringTableCount, table::stringTableEntry)) {
    // An entry with upper-case letters, or an empty one, would never match.
    EXPECT_FALSE(entry.empty());
    // Each entry serves as its own text, so it must survive lower-casing unchanged to be found.
    EXPECT_TRUE(matchesWatchList(entry)) << entry;
  }
  EXPECT_EQ(table::stringTableEntry(10), nullptr);
  EXPECT_EQ(table::stringTableEntry(-1), nullptr);
}

}  // namespace
}  // namespace valdrin
