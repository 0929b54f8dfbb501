// Metadata items, rule records and scan results, built from hand-made library
// records so that the odd cases a rule compiler never produces are reachable.

#include "framework/files/yara/yara_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framework/files/yara/yara_error.h"
#include "framework/files/yara/yara_matcher.h"
#include "framework/files/yara/yara_meta.h"
#include "framework/files/yara/yara_rule.h"
#include "framework/files/yara/yara_scan_result.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

// Builds a zeroed record and fills in what the tests need. The pointers are stored as given, so
// the texts must outlive the record; the string literals used here do. The last flag matters only
// to code that walks an array of records, not to a YaraMeta made from a single one.
YR_META metaRecord(const char* identifier, std::int32_t type, std::int64_t integer, const char* text,
                   bool last = false) {
  YR_META record{};
  record.identifier = identifier;
  record.string = text;
  record.integer = integer;
  record.type = type;
  record.flags = last ? META_FLAGS_LAST_IN_RULE : 0;
  return record;
}

struct MetaCase {
  const char* name;
  YR_META record;
  YaraMetaType type;
  std::optional<std::int64_t> intValue;
  std::optional<std::string> stringValue;
  std::optional<bool> boolValue;
  const char* description;
};

// Some rows carry values that must be ignored: the null record holds the integer 5 and a text, yet
// all three optionals have to stay empty. The type number alone decides which field is read.
TEST(YaraMeta, ReadsEachKindOfRecord) {
  const std::vector<MetaCase> cases = {
      {"null", metaRecord("nothing", 0, 5, "ignored"), YaraMetaType::Null, {}, {}, {}, "YaraMetaNULL[nothing]"},
      {"integer", metaRecord("count", 1, -42, nullptr), YaraMetaType::Integer, -42, {}, {}, "YaraMetaInteger[count]"},
      {"string", metaRecord("author", 2, 0, "Bj\xc3\xb6rk"), YaraMetaType::String, {}, "Bj\xc3\xb6rk", {},
       "YaraMetaString[author]"},
      {"empty string", metaRecord("note", 2, 0, ""), YaraMetaType::String, {}, "", {}, "YaraMetaString[note]"},
      {"true", metaRecord("on", 3, 1, nullptr), YaraMetaType::Boolean, {}, {}, true, "YaraMetaBoolean[on]"},
      {"false", metaRecord("off", 3, 0, nullptr), YaraMetaType::Boolean, {}, {}, false, "YaraMetaBoolean[off]"},
      // Only 1 is true.
      {"boolean 2", metaRecord("two", 3, 2, nullptr), YaraMetaType::Boolean, {}, {}, false, "YaraMetaBoolean[two]"},
  };
  for (const MetaCase& c : cases) {
    SCOPED_TRACE(c.name);
    const YaraMeta meta(c.record);
    EXPECT_EQ(meta.type(), c.type);
    EXPECT_EQ(meta.intValue(), c.intValue);
    EXPECT_EQ(meta.stringValue(), c.stringValue);
    EXPECT_EQ(meta.boolValue(), c.boolValue);
    EXPECT_EQ(meta.description(), c.description);
  }
}

// Asking for a value of another kind throws and never yields a default such as 0 or false. An item
// of the null type has no value at all, so even the integer getter throws, although its record
// holds an integer field.
TEST(YaraMeta, GettersGiveOnlyTheValueOfTheItemsOwnType) {
  const YaraMeta integer(metaRecord("count", 1, 7, nullptr));
  EXPECT_EQ(integer.getIntValue(), 7);
  EXPECT_THROW(integer.getStringValue(), YaraError);
  EXPECT_THROW(integer.getBoolValue(), YaraError);
  // A try block in place of EXPECT_THROW, because the error's case is checked as well.
  try {
    YaraMeta(metaRecord("nothing", 0, 0, nullptr)).getIntValue();
    FAIL() << "a NULL item has no value";
  } catch (const YaraError& error) {
    EXPECT_EQ(error.errorCase(), YaraError::YaraMetaTypeError);
  }
}

TEST(YaraMeta, UnknownTypeIsAnInternalErrorWithAFaultLine) {
  vorne::log::testing::CapturedLog log;
  try {
    YaraMeta meta(metaRecord("odd", 7, 0, nullptr));
    FAIL() << "type 7 is not a metadata type";
  } catch (const YaraError& error) {
    EXPECT_EQ(error.errorCase(), YaraError::InternalError);
    EXPECT_EQ(error.code(), 3);
    EXPECT_EQ(error.domain(), "com.orvel.ValdrinFramework.PluginAPI.YaraAPI");
  }
  const auto entries = log.entries();
  // Fatal, since the checks below read the first entry. It also proves that one broken record
  // writes exactly one line.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "Unknown meta type: 7");
  EXPECT_EQ(entries[0].type, vorne::log::Type::Fault);
  EXPECT_EQ(entries[0].category, "YARAMeta");
}

TEST(YaraMetaType, TextsAndLibraryNumbers) {
  EXPECT_EQ(YaraMetaType(YaraMetaType::Null).text(), "NULL");
  EXPECT_EQ(YaraMetaType(YaraMetaType::Integer).text(), "Integer");
  EXPECT_EQ(YaraMetaType(YaraMetaType::String).text(), "String");
  EXPECT_EQ(YaraMetaType(YaraMetaType::Boolean).text(), "Boolean");
  // The YaraMeta constructor compares the record's raw type number with these enumerators, so they
  // must stay equal to the library's constants or items would be read as the wrong kind.
  EXPECT_EQ(YaraMetaType::Integer, META_TYPE_INTEGER);
  EXPECT_EQ(YaraMetaType::String, META_TYPE_STRING);
  EXPECT_EQ(YaraMetaType::Boolean, META_TYPE_BOOLEAN);
}

TEST(YaraRule, ReadsMetadataUpToTheLastRecordAndTagsUpToTheEmptyOne) {
  // A record after the last one of the rule belongs to the next rule.
  const YR_META metas[] = {metaRecord("author", 2, 0, "someone"), metaRecord("version", 1, 3, nullptr),
                           metaRecord("active", 3, 1, nullptr, true), metaRecord("next_rule", 1, 9, nullptr)};
  // The literal ends in a written NUL and the implicit one after it. The tags start at offsets 0,
  // 6 and 11; the next would start at 17, where the implicit NUL reads as an empty tag and ends
  // the run.
  const char tags[] = "alpha\0beta\0gamma\0";
  YR_RULE record{};
  record.identifier = "sample";
  // The library's field is a pointer to non-const, hence the cast; reading the rule does not write
  // through it.
  record.metas = const_cast<YR_META*>(metas);
  record.tags = tags;

  const YaraRule rule(record);
  EXPECT_EQ(rule.identifier(), "sample");
  EXPECT_EQ(rule.description(), "YaraRule[sample]");
  // Three of the four records: the one marked last is included, and reading stops before
  // "next_rule".
  ASSERT_EQ(rule.metadata().size(), 3u);
  EXPECT_EQ(rule.metadata()[0].identifier(), "author");
  EXPECT_EQ(rule.metadata()[1].intValue(), 3);
  EXPECT_EQ(rule.metadata()[2].boolValue(), true);
  EXPECT_EQ(rule.tags(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
}

TEST(YaraRule, NoMetadataOrTagsGiveEmptyLists) {
  // Zeroing the record leaves its metadata and tag pointers null, and both readers have to turn
  // that into an empty list without dereferencing them.
  YR_RULE record{};
  record.identifier = "bare";
  const YaraRule rule(record);
  EXPECT_TRUE(rule.metadata().empty());
  EXPECT_TRUE(rule.tags().empty());
  const char noTags[] = "";
  record.tags = noTags;
  EXPECT_TRUE(YaraRule(record).tags().empty());
}

// The first record reads well and the second, of type 9, throws out of the constructor. The item
// already read is discarded with it, so no rule with half its metadata can exist.
TEST(YaraRule, AnUnreadableMetadataRecordMakesNoRule) {
  const YR_META metas[] = {metaRecord("fine", 1, 1, nullptr), metaRecord("broken", 9, 0, nullptr, true)};
  YR_RULE record{};
  record.identifier = "bad";
  record.metas = const_cast<YR_META*>(metas);
  EXPECT_THROW(YaraRule rule(record), YaraError);
}

// The callbacks' answers: 0 goes on, 2 ends the scan with an error.
TEST(YaraCallbacks, RefuseMissingDataAndUnreadableRecordsAndIgnoreOtherMessages) {
  vorne::log::testing::CapturedLog log;
  YaraScanResult result;
  const YR_META broken[] = {metaRecord("broken", 9, 0, nullptr, true)};
  YR_RULE badRule{};
  badRule.identifier = "bad";
  badRule.metas = const_cast<YR_META*>(broken);
  YR_RULE goodRule{};
  goodRule.identifier = "good";

  // The user data pointer is the scan result that the callbacks add to. The newer callback takes a
  // scan context in front of the message, the older one does not; a missing result stops either of
  // them.
  EXPECT_EQ(YaraMatcher::callbackV4(nullptr, CALLBACK_MSG_RULE_MATCHING, &goodRule, nullptr), CALLBACK_ERROR);
  EXPECT_EQ(YaraMatcher::callbackV3(CALLBACK_MSG_RULE_MATCHING, &goodRule, nullptr), CALLBACK_ERROR);
  EXPECT_EQ(YaraMatcher::callbackV4(nullptr, CALLBACK_MSG_RULE_MATCHING, nullptr, &result), CALLBACK_ERROR);
  // The exception thrown while the record is read must not leave the callback, since the library's
  // C code is its caller. It is turned into the error answer instead.
  EXPECT_EQ(YaraMatcher::callbackV4(nullptr, CALLBACK_MSG_RULE_MATCHING, &badRule, &result), CALLBACK_ERROR);
  // This message comes without data, so a null pointer is an error only for the messages that
  // report a rule.
  EXPECT_EQ(YaraMatcher::callbackV4(nullptr, CALLBACK_MSG_SCAN_FINISHED, nullptr, &result), CALLBACK_CONTINUE);
  EXPECT_EQ(YaraMatcher::callbackV3(CALLBACK_MSG_RULE_NOT_MATCHING, &goodRule, &result), CALLBACK_CONTINUE);
  EXPECT_EQ(YaraMatcher::callbackV4(nullptr, CALLBACK_MSG_RULE_MATCHING, &goodRule, &result), CALLBACK_CONTINUE);

  // Only the accepted calls left a trace: "good" is listed once as a hit and once as a miss, and
  // "bad" nowhere.
  EXPECT_EQ(result.matchingRuleNames(), "good");
  ASSERT_EQ(result.nonMatching().size(), 1u);
  EXPECT_EQ(result.nonMatching()[0]->identifier(), "good");

  vorne::log::ReadOptions options;
  options.includePrivate = true;
  const auto messages = log.messages(options);
  // The whole log in call order. The unreadable rule gives two lines, one from the metadata item
  // and one from the callback; the miss and the end of the scan give none.
  const std::vector<std::string> expected = {
      "Aborting YARA callbackV4 due to bad user data", "Aborting YARA callbackV3 due to bad context",
      "message_data is nil",  "Unknown meta type: 9",
      "Failed to parse rule object: InternalError",   "Rule YaraRule[good]: Hit"};
  EXPECT_EQ(messages, expected);
}

// Uses the constructor that takes ready values, so no library record is involved.
std::shared_ptr<YaraRuleProtocol> ruleNamed(const std::string& identifier) {
  return std::make_shared<YaraRule>(identifier, std::vector<YaraMeta>{}, std::vector<std::string>{});
}

TEST(YaraScanResult, QueriesReadOnlyTheMatchingRules) {
  YaraScanResult empty;
  EXPECT_FALSE(empty.hasMatches());
  EXPECT_FALSE(empty.hasMatch(""));
  EXPECT_FALSE(empty.hasMatchWithPrefix(""));
  EXPECT_EQ(empty.matchingRuleNames(), "");
  EXPECT_TRUE(empty.getMatchingRules().empty());
  EXPECT_TRUE(empty.getNonMatchingRules().empty());

  // Rules recorded as misses must stay invisible to the queries, even when asked for by their
  // exact name.
  YaraScanResult onlyMisses;
  onlyMisses.appendNonMatching(ruleNamed("Missed"));
  EXPECT_FALSE(onlyMisses.hasMatches());
  EXPECT_FALSE(onlyMisses.hasMatch("Missed"));
  EXPECT_FALSE(onlyMisses.hasMatchWithPrefix(""));

  YaraScanResult one;
  one.appendMatching(ruleNamed("Trojan_Agent"));
  EXPECT_EQ(one.matchingRuleNames(), "Trojan_Agent");

  YaraScanResult two;
  two.appendMatching(ruleNamed("a"));
  two.appendMatching(ruleNamed("b"));
  EXPECT_EQ(two.matchingRuleNames(), "a, b");

  // What each text must give against the single matching rule "Trojan_Agent". Both queries respect
  // case, "Trojan" is only a prefix, and a text longer than the name is neither.
  struct Query {
    const char* text;
    bool exact;
    bool prefix;
  };
  for (const Query& query : {Query{"Trojan_Agent", true, true}, Query{"Trojan", false, true},
                             Query{"trojan_agent", false, false}, Query{"", false, true},
                             Query{"Trojan_Agent_X", false, false}}) {
    SCOPED_TRACE(query.text);
    EXPECT_EQ(one.hasMatch(query.text), query.exact);
    EXPECT_EQ(one.hasMatchWithPrefix(query.text), query.prefix);
  }
}

}  // namespace
}  // namespace valdrin
