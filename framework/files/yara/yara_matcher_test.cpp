// Compiling rule text and scanning files and buffers, under both generations
// of scanning entry points.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "framework/files/yara/yara_api.h"
#include "framework/files/yara/yara_error.h"
#include "framework/files/yara/yara_generation.h"
#include "framework/files/yara/yara_test_support.h"
#include "platform/log/testing.h"

namespace vorne {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// OSVersion itself. Without it a failed parameterised test would show the version as raw bytes.
void PrintTo(const OSVersion& version, std::ostream* out) { *out << version.toString(); }
}  // namespace vorne

namespace valdrin {
namespace {

using testing::PathEntry;
using testing::TemporaryFolder;

// Copies by the string's length, so embedded NUL bytes survive. The vector returned is a temporary
// that lives until the end of the calling expression, long enough for the scan it is passed to.
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Keeps the order of the list, so comparing two results also compares the order in which rules
// were reported.
std::vector<std::string> identifiers(const std::vector<std::shared_ptr<YaraRuleProtocol>>& rules) {
  std::vector<std::string> names;
  for (const auto& rule : rules) names.push_back(rule->identifier());
  return names;
}

// Hands back the error that compiling raised, so callers can check its case and text. If the text
// compiles, the failure is recorded with ADD_FAILURE, because FAIL cannot be used in a function
// that returns a value. The YaraMetaTypeError returned then is a case no caller expects, so their
// own checks fail too.
YaraError compileError(const std::string& rule, const std::vector<YaraRuleVariable>& variables = {}) {
  try {
    ValdrinPluginAPIYara().fromRuleString(rule, variables);
  } catch (const YaraError& error) {
    return error;
  }
  ADD_FAILURE() << "the rule text compiled";
  return YaraError(YaraError::YaraMetaTypeError);
}

// The Vorne version the scans choose their generation by.
class YaraMatcherTest : public ::testing::TestWithParam<vorne::OSVersion> {
 protected:
  // The version is process-wide state, so it is set before each test body and given back in
  // TearDown, which GoogleTest also runs after a fatal assertion. The fixture's members are
  // constructed before this call and destroyed after TearDown.
  void SetUp() override { setYaraVorneVersionForTesting(GetParam()); }
  void TearDown() override { setYaraVorneVersionForTesting(std::nullopt); }

  ValdrinPluginAPIYara api_;
  TemporaryFolder folder_;
};

// A raw literal, so the C++ compiler leaves the \xc3\xb6 escapes alone and YARA's own lexer turns
// them into the two UTF-8 bytes. The three rules cover a match that depends on content, one that
// needs none, and a certain miss.
constexpr const char* kMetadataRules = R"(
rule Described : alpha beta gamma {
  meta:
    author = "Bj\xc3\xb6rk"
    version = 3
    negative = -42
    enabled = true
    disabled = false
    empty = ""
  strings:
    $needle = "needle"
  condition:
    $needle
}
rule Bare { condition: true }
rule Missed { condition: false }
)";

TEST_P(YaraMatcherTest, MetadataAndTagsKeepTheirKindsAndOrder) {
  const auto matcher = api_.fromRuleString(kMetadataRules);
  const auto result = matcher->scan(bytesOf("a needle in a haystack"));

  EXPECT_EQ(result->matchingRuleNames(), "Described, Bare");
  EXPECT_EQ(identifiers(result->getNonMatchingRules()), std::vector<std::string>{"Missed"});
  // Holding the rule by shared pointer keeps it alive for the metadata reference taken from it
  // further down.
  const auto described = result->getMatchingRules()[0];
  EXPECT_EQ(described->tags(), (std::vector<std::string>{"alpha", "beta", "gamma"}));

  // One expected item. At most one of the three optionals is set in a row, and comparing all three
  // also proves that the values of the other kinds stay unset.
  struct Expected {
    const char* identifier;
    YaraMetaType type;
    std::optional<std::int64_t> intValue;
    std::optional<std::string> stringValue;
    std::optional<bool> boolValue;
  };
  // A braced {} means no value, which differs from a value that happens to be false: "disabled"
  // must hold false, not nothing.
  const std::vector<Expected> expected = {
      {"author", YaraMetaType::String, {}, "Bj\xc3\xb6rk", {}}, {"version", YaraMetaType::Integer, 3, {}, {}},
      {"negative", YaraMetaType::Integer, -42, {}, {}},         {"enabled", YaraMetaType::Boolean, {}, {}, true},
      {"disabled", YaraMetaType::Boolean, {}, {}, false},       {"empty", YaraMetaType::String, {}, "", {}},
  };
  const auto& metadata = described->metadata();
  // Fatal, because the loop indexes metadata by the expected count and would read past the end of
  // a shorter list.
  ASSERT_EQ(metadata.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE(expected[index].identifier);
    EXPECT_EQ(metadata[index].identifier(), expected[index].identifier);
    EXPECT_EQ(metadata[index].type(), expected[index].type);
    EXPECT_EQ(metadata[index].intValue(), expected[index].intValue);
    EXPECT_EQ(metadata[index].stringValue(), expected[index].stringValue);
    EXPECT_EQ(metadata[index].boolValue(), expected[index].boolValue);
  }
  const auto bare = result->getMatchingRules()[1];
  EXPECT_TRUE(bare->metadata().empty());
  EXPECT_TRUE(bare->tags().empty());
}

// Variables are handed over with the rule text, so each row compiles its own matcher. The rows
// also vary the C++ argument types: the integers come as std::int64_t{7} and as a plain -3, the
// strings as literals and as a std::string. With the condition size > 5, 7 matches and -3 does
// not, so the sign has to survive.
TEST_P(YaraMatcherTest, ExternalVariablesDecideMatches) {
  struct Case {
    const char* name;
    const char* rule;
    std::vector<YaraRuleVariable> variables;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"string equal", R"(rule r { condition: owner == "root" })", {YaraRuleVariable("owner", "root")}, true},
      {"string differs", R"(rule r { condition: owner == "root" })", {YaraRuleVariable("owner", "guest")}, false},
      {"string contains", R"(rule r { condition: path contains "/Library/" })",
       {YaraRuleVariable("path", std::string("/Users/a/Library/x"))}, true},
      {"integer above", "rule r { condition: size > 5 }", {YaraRuleVariable("size", std::int64_t{7})}, true},
      {"integer below", "rule r { condition: size > 5 }", {YaraRuleVariable("size", -3)}, false},
      {"boolean true", "rule r { condition: flagged }", {YaraRuleVariable("flagged", true)}, true},
      {"boolean false", "rule r { condition: flagged }", {YaraRuleVariable("flagged", false)}, false},
      {"float", "rule r { condition: ratio > 0.5 }", {YaraRuleVariable("ratio", 0.75)}, true},
      {"several", R"(rule r { condition: flagged and size == 2 and owner == "x" })",
       {YaraRuleVariable("flagged", true), YaraRuleVariable("size", 2), YaraRuleVariable("owner", "x")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto matcher = api_.fromRuleString(c.rule, c.variables);
    EXPECT_EQ(matcher->scan(bytesOf("content"))->hasMatch("r"), c.matches);
  }
}

// The exception carries only the general InternalError; which variable was refused, and why, can
// be read from the log alone. The capture therefore has to exist before the compile starts.
TEST_P(YaraMatcherTest, ADuplicateVariableIsRefused) {
  vorne::log::testing::CapturedLog log;
  const YaraError error = compileError("rule r { condition: size > 1 }",
                                       {YaraRuleVariable("size", 1), YaraRuleVariable("size", 2)});
  EXPECT_EQ(error.errorCase(), YaraError::InternalError);
  const auto messages = log.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Failed to add variable YaraRuleVariable[size] to compiler: Duplicated external variable"),
            messages.end());
}

TEST_P(YaraMatcherTest, AVariableWithoutItsValueIsRefused) {
  vorne::log::testing::CapturedLog log;
  YaraRuleVariable variable("owner", "root");
  // The constructor always gets a value here, so clearing it afterwards is how the test reaches a
  // variable that is still of the string kind but holds nothing.
  variable.setStringValue(std::nullopt);
  EXPECT_EQ(compileError(R"(rule r { condition: owner == "root" })", {variable}).errorCase(),
            YaraError::InternalError);
  const auto messages = log.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "String variable has no value"), messages.end());
}

TEST_P(YaraMatcherTest, TextThatDoesNotCompileCarriesTheCompilersMessage) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"rule broken { condition: }", "syntax error"},
      {"rule r { condition: undefined_external }", "undefined identifier \"undefined_external\""},
      {"rule twice { condition: true } rule twice { condition: true }", "duplicated identifier \"twice\""},
      {"rule r { strings: $a = \"x\" condition: $b }", "undefined string \"$b\""},
  };
  // Each row looks for a fragment of the compiler's message, not the whole text, so the position
  // details around it are free to differ. The full message travels in the exception, while the log
  // gets only the short line checked at the end of the loop.
  for (const auto& [rule, compilerMessage] : cases) {
    SCOPED_TRACE(rule);
    vorne::log::testing::CapturedLog log;
    const YaraError error = compileError(rule);
    EXPECT_EQ(error.errorCase(), YaraError::FailedToCompile);
    EXPECT_EQ(error.code(), 0);
    const std::string text = error.what();
    EXPECT_TRUE(text.starts_with("Failed to compile YARA rules: 1 - ")) << text;
    EXPECT_NE(text.find(compilerMessage), std::string::npos) << text;
    EXPECT_EQ(error.message(), text);
    // The rule text never reaches the log.
    for (const auto& entry : log.entries({true, {}, {}})) EXPECT_EQ(entry.message.find(rule), std::string::npos);
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Failed to compile YARA rules: 1"), messages.end());
  }
}

// Runs the same bytes through the buffer and the file entry points and expects equal lists in
// equal order. The rules are chosen so that content, encoding, offset and size each decide at
// least one of them.
TEST_P(YaraMatcherTest, BufferAndFileScansGiveTheSameMatches) {
  const auto matcher = api_.fromRuleString(R"(
    rule Text { strings: $a = "needle" condition: $a }
    rule Wide { strings: $a = "needle" wide condition: $a }
    rule AtEnd { strings: $a = { DE AD BE EF } condition: $a at filesize - 4 }
    rule Empty { condition: filesize == 0 }
    rule Large { condition: filesize > 1MB }
    rule Never { condition: false }
  )");
  // Two MiB of filler plus four marker bytes make 2097156 bytes. That is above the 1MB limit of
  // Large, and the marker starts at 2097152, exactly filesize - 4, so AtEnd matches as well.
  std::string large(2 * 1024 * 1024, 'x');
  large += "\xde\xad\xbe\xef";
  // The explicit length 12 is needed where the bytes contain NULs, since a std::string made from a
  // plain literal would stop at the first one. In "binary" two leading bytes and the six of
  // "needle" put the marker at offset 8, which is 12 - 4.
  const std::vector<std::pair<const char*, std::string>> contents = {
      {"empty", ""},
      {"text", "a needle"},
      {"wide", std::string("n\0e\0e\0d\0l\0e\0", 12)},
      {"binary", std::string("\0\1needle\xde\xad\xbe\xef", 12)},
      {"large", large},
  };
  for (const auto& [name, bytes] : contents) {
    SCOPED_TRACE(name);
    const auto fromBuffer = matcher->scan(bytesOf(bytes));
    // A file entry of the file API, as plugins hold them.
    const std::shared_ptr<VDPluginFileProtocol> entry =
        VDPluginPathProtocol::fromPath<VDPluginFile>(folder_.write(name, bytes));
    const auto fromFile = matcher->scan(*entry);
    EXPECT_EQ(fromBuffer->matchingRuleNames(), fromFile->matchingRuleNames());
    EXPECT_EQ(identifiers(fromBuffer->getNonMatchingRules()), identifiers(fromFile->getNonMatchingRules()));
    // Every rule is reported exactly once.
    std::multiset<std::string> all;
    // A multiset keeps duplicates, so a rule listed twice, or in both lists, would make the
    // comparison fail. It sorts its elements, which is why the expected names are in alphabetical
    // order.
    for (const auto& list : {fromFile->getMatchingRules(), fromFile->getNonMatchingRules()}) {
      for (const auto& rule : list) all.insert(rule->identifier());
    }
    EXPECT_EQ(all, (std::multiset<std::string>{"AtEnd", "Empty", "Large", "Never", "Text", "Wide"}));
  }
  // The loop only compares the two ways of scanning with each other, so these two checks pin
  // actual answers. A default span has a null data pointer and length zero, and must still be
  // scanned as empty content.
  EXPECT_EQ(matcher->scan(std::span<const std::uint8_t>())->matchingRuleNames(), "Empty");
  EXPECT_EQ(matcher->scan(bytesOf(large))->matchingRuleNames(), "AtEnd, Large");
}

TEST_P(YaraMatcherTest, FilesThatCannotBeScannedAreErrors) {
  // This rule matches whatever can be scanned, so a path that fails cannot pass for a plain miss.
  const auto matcher = api_.fromRuleString("rule r { condition: true }");
  const std::string fifo = folder_.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string unreadable = folder_.write("unreadable", "x");
  ::chmod(unreadable.c_str(), 0);
  // A FIFO would hold a blocking open for ever; a folder is not a file.
  std::vector<std::string> paths = {folder_.path() + "/missing", fifo, folder_.path(), ""};
  // Root is not held back by permission bits and could open the file despite mode 0, so the case
  // is left out for that user.
  if (::geteuid() != 0) paths.push_back(unreadable);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    vorne::log::testing::CapturedLog log;
    try {
      matcher->scan(PathEntry(path));
      ADD_FAILURE() << "the scan succeeded";
    } catch (const YaraError& error) {
      EXPECT_EQ(error.errorCase(), YaraError::FailedToScan);
    }
    const auto messages = log.messages();
    // All the paths have to end in the same logged number, whatever the reason they cannot be
    // read.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Error while scanning: 3"), messages.end());
  }
}

TEST_P(YaraMatcherTest, ACallbackErrorEndsTheScanWithoutAPartialResult) {
  // The library stores what rule text gives it; a record it never makes
  // (an unknown metadata type) is reached through the scan's own callback.
  const auto matcher = std::dynamic_pointer_cast<YaraMatcher>(api_.fromRuleString(
      R"(rule first { condition: true } rule second { meta: kind = "x" condition: true })"));
  ASSERT_TRUE(matcher);
  YR_RULE* rule = nullptr;
  // Alters the compiled record in place. Only "second" is touched, as "first" has no metadata to
  // change. During the scan the callback builds a YaraRule from the record, YaraMeta throws on
  // type 9, and the scan must end in an exception although "first" matches too.
  yr_rules_foreach(matcher->rules(), rule) {
    if (std::string(rule->identifier) == "second") rule->metas->type = 9;
  }
  vorne::log::testing::CapturedLog log;
  EXPECT_THROW(matcher->scan(bytesOf("x")), YaraError);
  const auto messages = log.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Unknown meta type: 9"), messages.end());
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("Error while scanning: "); }));
}

// The two matchers differ in the number of rules and in variables, yet the description must not
// vary with either. The variable is used by no rule, which is no obstacle to compiling.
TEST_P(YaraMatcherTest, EveryMatcherDescribesItselfAlike) {
  const auto a = api_.fromRuleString("rule a { condition: true }");
  const auto b = api_.fromRuleString(kMetadataRules, {YaraRuleVariable("unused", 1)});
  EXPECT_EQ(a->description(), "YaraRule[32 bytes]");
  EXPECT_EQ(b->description(), a->description());
  EXPECT_EQ(a->logger().logger()->category(), "YaraRule");
  EXPECT_EQ(a->logger().logger()->subsystem(), "com.orvel.ValdrinFramework.PluginAPI");
}

TEST_P(YaraMatcherTest, WithoutVariablesEqualsAnEmptyList) {
  const auto plain = api_.fromRuleString(kMetadataRules);
  const auto listed = api_.fromRuleString(kMetadataRules, {});
  // The temporary matcher is gone at the end of this statement, while the result is read two lines
  // on. That works only because rules are copied out of the library's records.
  const auto direct = YaraMatcher(kMetadataRules, std::nullopt).scan(bytesOf("needle"));
  EXPECT_EQ(plain->scan(bytesOf("needle"))->matchingRuleNames(), listed->scan(bytesOf("needle"))->matchingRuleNames());
  EXPECT_EQ(direct->matchingRuleNames(), "Described, Bare");
}

TEST_P(YaraMatcherTest, HitsAreLoggedPrivatelyOnTheGenerationsCategory) {
  // 14.0.0 itself already belongs to the newer generation.
  const bool newer = GetParam() >= vorne::OSVersion{14, 0, 0};
  const auto matcher = api_.fromRuleString("rule Hit { condition: true } rule Miss { condition: false }");
  // Started after the compile, so only lines written by the scan can be captured.
  vorne::log::testing::CapturedLog log;
  matcher->scan(bytesOf("x"));
  vorne::log::ReadOptions options;
  // The hit is logged as private and would be left out of the entries without this option. The
  // category filter then leaves a single entry, which shows that Miss writes none there.
  options.includePrivate = true;
  options.category = newer ? "YaraRuleMatchV4" : "YaraRuleMatchV3";
  const auto entries = log.entries(options);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "Rule YaraRule[Hit]: Hit");
  EXPECT_EQ(entries[0].privacy, vorne::log::Privacy::Private);
}

// The two versions lie on either side of the switch between generations. Test names are made from
// the major number alone, so adding a second version with the same major would give duplicate
// names, which GoogleTest rejects.
INSTANTIATE_TEST_SUITE_P(Generations, YaraMatcherTest,
                         ::testing::Values(vorne::OSVersion{13, 6, 0}, vorne::OSVersion{14, 0, 0}),
                         [](const auto& info) { return "Vorne" + std::to_string(info.param.major); });

// A plain test without the fixture, because it changes the version midway; it must therefore reset
// the version itself on its last line. One set of compiled rules and one result serve all the
// calls, so the result shows which of them really scanned.
TEST(YaraGeneration, EntryPointsOfTheOtherGenerationDoNotScan) {
  const auto matcher = std::make_shared<YaraMatcher>("rule r { condition: true }");
  TemporaryFolder folder;
  const std::string file = folder.write("f", "x");
  const std::uint8_t byte = 'x';
  YaraScanResult result;

  setYaraVorneVersionForTesting(vorne::OSVersion{13, 0, 0});
  EXPECT_TRUE(vd_yara3_available());
  EXPECT_FALSE(vd_yara4_available());
  // An entry point of the wrong generation answers -1 and never reaches the callback, so the
  // result is still empty after both calls.
  EXPECT_EQ(vdv4_yara_scan_mem(matcher->rules(), &byte, 1, 0, YaraMatcher::callbackV4, &result, 0), -1);
  EXPECT_EQ(vdv4_yara_scan_file(matcher->rules(), file.c_str(), 0, YaraMatcher::callbackV4, &result, 0), -1);
  EXPECT_FALSE(result.hasMatches());
  EXPECT_EQ(vdv3_yara_scan_mem(matcher->rules(), &byte, 1, 0, YaraMatcher::callbackV3, &result, 0), 0);
  EXPECT_TRUE(result.hasMatch("r"));

  setYaraVorneVersionForTesting(vorne::OSVersion{14, 6, 1});
  EXPECT_FALSE(vd_yara3_available());
  EXPECT_TRUE(vd_yara4_available());
  EXPECT_EQ(vdv3_yara_scan_mem(matcher->rules(), &byte, 1, 0, YaraMatcher::callbackV3, &result, 0), -1);
  EXPECT_EQ(vdv3_yara_scan_file(matcher->rules(), file.c_str(), 0, YaraMatcher::callbackV3, &result, 0), -1);
  EXPECT_EQ(vdv4_yara_scan_file(matcher->rules(), file.c_str(), 0, YaraMatcher::callbackV4, &result, 0), 0);
  // One "r" comes from the older buffer scan and one from the newer file scan. Results accumulate
  // across calls, and the four refused calls added nothing.
  EXPECT_EQ(result.matchingRuleNames(), "r, r");
  setYaraVorneVersionForTesting(std::nullopt);
}

}  // namespace
}  // namespace valdrin
