// The family's ten tests over files made from its own markers, the lengths
// of its signature data, and the refusal of referenced paths.

#include "engine/families/Familyb918164/familyb918164.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "engine/utilities/descrambler/descramble.h"
#include "framework/files/path/testing/temporary_tree.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using TempFolder = valdrin::testing::TemporaryTree;
using Getter = vorne::Data (Familyb918164::*)() const;
using SetGetter = FileSystemUtils::PatternList (Familyb918164::*)() const;

// All tests share this one root-mode object. That works because the tests over a path and the
// signature getters are const and, by the header, cache nothing. secondaryCheck is not const, so a
// test that calls it needs an object of its own.
const Familyb918164 kFamily(true);

std::string text(const vorne::Data& bytes) { return {bytes.begin(), bytes.end()}; }
// The pattern must hold data, because the result of asData is dereferenced unchecked. Elements of
// a PatternList taken from the family meet this.
std::string text(const vorne::Value& pattern) { return text(*pattern.asData()); }

// The plain markers of a set, the first `count` of them (all by default).
std::string markers(const FileSystemUtils::PatternList& set, std::size_t count = 99) {
  std::string joined;
  // A space on either side keeps neighbouring markers apart, so two of them cannot join into bytes
  // that neither holds alone. The default count of 99 lies far above the largest set, which has
  // six, while a count of 5 on a set of six leaves out the last marker.
  for (std::size_t i = 0; i < set.size() && i < count; ++i) joined += " " + text(set[i]) + " ";
  return joined;
}

// `content`, padded with spaces to `size` bytes when given.
std::string padded(std::string content, std::size_t size = 0) {
  // Content already at or above the size comes back unchanged, never cut. Callers that aim at an
  // exact limit therefore need content shorter than that limit.
  if (content.size() < size) content.append(size - content.size(), ' ');
  return content;
}

// Member pointers in two tables let one loop call each getter. Lengths and element order are
// pinned without any plain marker being written here, so a change to the signature data has to be
// matched by a change to these tables. The names serve only the failure messages.
TEST(Familyb918164Data, EveryPropertyHasItsLengthAndEverySetItsElements) {
  const struct {
    const char* name;
    Getter getter;
    std::size_t length;
  } singles[] = {
      {"plistPatternA1", &Familyb918164::plistPatternA1, 8},
      {"plistPatternA2", &Familyb918164::plistPatternA2, 10},
      {"plistPatternA3", &Familyb918164::plistPatternA3, 19},
      {"plistPatternA4", &Familyb918164::plistPatternA4, 12},
      {"plistPatternA5", &Familyb918164::plistPatternA5, 12},
      {"plistPatternA6", &Familyb918164::plistPatternA6, 14},
      {"plistPatternB1", &Familyb918164::plistPatternB1, 8},
      {"plistPatternB2", &Familyb918164::plistPatternB2, 10},
      {"plistPatternB3", &Familyb918164::plistPatternB3, 18},
      {"plistPatternB4", &Familyb918164::plistPatternB4, 12},
      {"plistPatternB5", &Familyb918164::plistPatternB5, 14},
      {"programHeader", &Familyb918164::programHeader, 11},
      {"programPatternA1", &Familyb918164::programPatternA1, 5},
      {"programPatternA2", &Familyb918164::programPatternA2, 7},
      {"programPatternA3", &Familyb918164::programPatternA3, 6},
      {"programPatternA4", &Familyb918164::programPatternA4, 9},
      {"programPatternA5", &Familyb918164::programPatternA5, 6},
      {"programPatternA6", &Familyb918164::programPatternA6, 6},
      {"programPatternB1", &Familyb918164::programPatternB1, 5},
      {"programPatternB2", &Familyb918164::programPatternB2, 3},
      {"programPatternB3", &Familyb918164::programPatternB3, 3},
      {"programPatternB4", &Familyb918164::programPatternB4, 4},
      {"programPatternB5", &Familyb918164::programPatternB5, 7},
      {"programPatternB6", &Familyb918164::programPatternB6, 4},
      {"programPatternC1", &Familyb918164::programPatternC1, 6},
      {"programPatternC2", &Familyb918164::programPatternC2, 7},
      {"programPatternD1", &Familyb918164::programPatternD1, 5},
      {"programPatternD2", &Familyb918164::programPatternD2, 25},
      {"programPatternD3", &Familyb918164::programPatternD3, 8},
      {"programPatternD4", &Familyb918164::programPatternD4, 9},
      {"programPatternD5", &Familyb918164::programPatternD5, 11},
      {"programPatternD6", &Familyb918164::programPatternD6, 7},
      {"executablePattern1", &Familyb918164::executablePattern1, 22},
      {"executablePattern2", &Familyb918164::executablePattern2, 12},
      {"executablePattern3", &Familyb918164::executablePattern3, 7},
      {"executablePattern4", &Familyb918164::executablePattern4, 7},
      {"executablePattern5", &Familyb918164::executablePattern5, 13},
      {"referencedPattern1", &Familyb918164::referencedPattern1, 21},
      {"referencedPattern2", &Familyb918164::referencedPattern2, 15},
      {"referencedPattern3", &Familyb918164::referencedPattern3, 15},
      {"referencedPathExpression", &Familyb918164::referencedPathExpression, 54},
      {"programPathPrefixA", &Familyb918164::programPathPrefixA, 29},
      {"programPathPrefixB", &Familyb918164::programPathPrefixB, 15},
      {"excludedReferencedPath", &Familyb918164::excludedReferencedPath, 33},
  };
  // EXPECT rather than ASSERT, so that one run reports every wrong length.
  for (const auto& single : singles) EXPECT_EQ((kFamily.*single.getter)().size(), single.length) << single.name;

  const struct {
    const char* name;
    SetGetter set;
    std::vector<Getter> elements;
  } sets[] = {
      {"plistSignaturesA", &Familyb918164::plistSignaturesA,
       {&Familyb918164::plistPatternA1, &Familyb918164::plistPatternA2, &Familyb918164::plistPatternA3,
        &Familyb918164::plistPatternA4, &Familyb918164::plistPatternA5, &Familyb918164::plistPatternA6}},
      {"plistSignaturesB", &Familyb918164::plistSignaturesB,
       {&Familyb918164::plistPatternB1, &Familyb918164::plistPatternB2, &Familyb918164::plistPatternB3,
        &Familyb918164::plistPatternB4, &Familyb918164::plistPatternB5}},
      {"programSignaturesA", &Familyb918164::programSignaturesA,
       {&Familyb918164::programPatternA1, &Familyb918164::programPatternA2, &Familyb918164::programPatternA3,
        &Familyb918164::programPatternA4, &Familyb918164::programPatternA5, &Familyb918164::programPatternA6}},
      {"programSignaturesB", &Familyb918164::programSignaturesB,
       {&Familyb918164::programPatternB1, &Familyb918164::programPatternB2, &Familyb918164::programPatternB3,
        &Familyb918164::programPatternB4, &Familyb918164::programPatternB5, &Familyb918164::programPatternB6}},
      {"programSignaturesC", &Familyb918164::programSignaturesC,
       {&Familyb918164::programPatternC1, &Familyb918164::programPatternC2}},
      {"programSignaturesD", &Familyb918164::programSignaturesD,
       {&Familyb918164::programPatternD1, &Familyb918164::programPatternD2, &Familyb918164::programPatternD3,
        &Familyb918164::programPatternD4, &Familyb918164::programPatternD5, &Familyb918164::programPatternD6}},
      {"executableSignatures", &Familyb918164::executableSignatures,
       {&Familyb918164::executablePattern1, &Familyb918164::executablePattern2, &Familyb918164::executablePattern3,
        &Familyb918164::executablePattern4, &Familyb918164::executablePattern5}},
      {"referencedSignatures", &Familyb918164::referencedSignatures,
       {&Familyb918164::referencedPattern1, &Familyb918164::referencedPattern2, &Familyb918164::referencedPattern3}},
  };
  for (const auto& set : sets) {
    const auto patterns = (kFamily.*set.set)();
    // This must stop the test on a mismatch: the loop below runs to patterns.size() and indexes
    // elements with the same i, so a longer set would read past the end of the vector.
    ASSERT_EQ(patterns.size(), set.elements.size()) << set.name;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      const auto element = (kFamily.*set.elements[i])();
      // Elements stay scrambled; the set holds them descrambled.
      EXPECT_NE(*patterns[i].asData(), element) << set.name << " " << i;
      // Comparing by index also fixes the order within a set. Other tests depend on it when they
      // take the first four or five markers of a set.
      EXPECT_EQ(*patterns[i].asData(), descrambleBytes(element)) << set.name << " " << i;
    }
  }
  // referencedPaths adds nothing for an expression without exactly one capture group, so a second
  // group slipping in would silently end the search for named executables. An expression
  // std::regex cannot compile throws here and fails the test too.
  EXPECT_EQ(std::regex(text(kFamily.referencedPathExpression())).mark_count(), 1u);
}

// GoogleTest builds a new fixture object for each test, so files never carry over from one test to
// the next and names need to differ only within a test.
class B918164Files : public ::testing::Test {
 protected:
  // The mode is set by chmod after the file exists, so the umask cannot alter it. The executable
  // tests rely on the exact difference between 0755 and 0644.
  std::string file(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    const auto path = folder_.file(name, content);
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string header() const { return text(kFamily.programHeader()); }
  // programPatternC1 is an element of a set and answers scrambled bytes, so it needs descrambling
  // here. programHeader is a single property and arrives descrambled.
  std::string alternateHeader() const { return text(descrambleBytes(kFamily.programPatternC1())); }

  TempFolder folder_;
};

// The limit is strict: set A padded to 8,191 bytes still matches, while both sets together at
// 8,192 match neither test. Five of set A's six markers are not enough, since a property list must
// hold the whole set.
TEST_F(B918164Files, PropertyListsMatchEitherSetBelowTheirLimit) {
  const auto a = markers(kFamily.plistSignaturesA());
  const auto b = markers(kFamily.plistSignaturesB());
  const struct {
    std::string content;
    bool matchesA;
    bool matchesB;
  } cases[] = {
      {a, true, false},
      {b, false, true},
      {a + b, true, true},
      {markers(kFamily.plistSignaturesA(), 5), false, false},
      {padded(a, 8191), true, false},
      {padded(a + b, 8192), false, false},
      {"", false, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    const auto path = file("job" + std::to_string(index++) + ".plist", c.content);
    SCOPED_TRACE(path);
    EXPECT_EQ(kFamily.plistMatchesSignaturesA(path), c.matchesA);
    EXPECT_EQ(kFamily.plistMatchesSignaturesB(path), c.matchesB);
    // The expected value is derived from the other two columns, because plistMatches is set A or
    // else set B, and stays true when both are present.
    EXPECT_EQ(kFamily.plistMatches(path), c.matchesA || c.matchesB);
  }
  EXPECT_FALSE(kFamily.plistMatches(folder_.path("missing.plist")));
}

TEST_F(B918164Files, ProgramsMatchByTheirFirstBytesAndTheirSets) {
  const auto setA = markers(kFamily.programSignaturesA());
  const auto setB = markers(kFamily.programSignaturesB());
  const auto setC = markers(kFamily.programSignaturesC());
  // Set D stays a list instead of joined text, so the cases can take its first four markers, which
  // fail, or five, which suffice.
  const auto setD = kFamily.programSignaturesD();
  const struct {
    const char* name;
    std::string content;
    bool hasHeader;   // test 3
    bool matches;     // test 4
    bool alternate;   // test 5
    bool headerAndB;  // test 6
  } cases[] = {
      {"set A", header() + setA, true, true, false, false},
      {"set B", header() + setB, true, true, false, true},
      {"set C", header() + setC, true, true, false, false},
      {"set C past the program limit", padded(header() + setC, 40000), true, true, false, false},
      {"set A at the program limit", padded(header() + setA, 10240), true, false, false, false},
      {"set B just below it", padded(header() + setB, 10239), true, true, false, true},
      {"four of set D", header() + markers(setD, 4), true, false, false, false},
      {"five of set D", header() + markers(setD, 5), true, true, false, false},
      {"no header", "#" + header() + setA + setB, false, false, false, false},
      {"shorter than the header", header().substr(0, 5), false, false, false, false},
      {"the alternate header and set C", alternateHeader() + setC, false, false, true, false},
      {"the alternate header, set C at its limit", padded(alternateHeader() + setC, 51200), false, false, false, false},
      {"the alternate header without set C", alternateHeader() + setA, false, false, false, false},
      {"empty", "", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Some cases isolate one condition. Set C at 40,000 bytes lies above the 10,240 limit of the
    // other sets, so only set C can match. A leading "#" shifts the header by one byte and defeats
    // test 3 although sets A and B are there. The alternate header is itself the first marker of
    // set C, so the case without set C lacks only the second.
    const auto path = file(c.name, c.content);
    EXPECT_EQ(kFamily.programHasHeader(path), c.hasHeader);
    EXPECT_EQ(kFamily.programMatches(path), c.matches);
    EXPECT_EQ(kFamily.programMatchesAlternateHeader(path), c.alternate);
    EXPECT_EQ(kFamily.programHasHeaderAndSignaturesB(path), c.headerAndB);
  }
  // Opening a FIFO for reading normally blocks until a writer appears, so a test that stopped
  // refusing it could hang here instead of failing. The folder itself stands for a path that
  // exists but is no regular file.
  for (const auto& nothing : {folder_.path("missing"), folder_.fifo("fifo"), folder_.root()}) {
    EXPECT_FALSE(kFamily.programHasHeader(nothing)) << nothing;
    EXPECT_FALSE(kFamily.programMatches(nothing)) << nothing;
    EXPECT_FALSE(kFamily.programMatchesAlternateHeader(nothing)) << nothing;
  }
}

TEST_F(B918164Files, ExecutablesMatchByTypeAndMarkers) {
  // The "#!/bin/sh" line lets a text file count as a Unix executable, but only together with
  // execute bits: the same content with mode 0644 fails both tests.
  const auto executable = "#!/bin/sh\n" + markers(kFamily.executableSignatures()) + "\nexit 0\n";
  const auto referenced = "#!/bin/sh\n" + markers(kFamily.referencedSignatures()) + "\nexit 0\n";
  const struct {
    const char* name;
    std::string content;
    mode_t mode;
    bool executableMatches;  // test 7
    bool referencedMatches;  // test 8
  } cases[] = {
      {"executable", executable, 0755, true, false},
      {"executable without execute bits", executable, 0644, false, false},
      {"executable at its limit", padded(executable, 102400), 0755, false, false},
      {"referenced", referenced, 0755, false, true},
      {"referenced far past the executable limit", padded(referenced, 5'000'000), 0755, false, true},
      {"referenced without execute bits", referenced, 0644, false, false},
      {"both", executable + referenced, 0755, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = file(c.name, c.content, c.mode);
    // Tests 7 and 8 are independent, so a file with both marker sets passes both. The padded
    // referenced file, at 5,000,000 bytes, is far above test 7's 102,400 and still below test 8's
    // 20,971,520.
    EXPECT_EQ(kFamily.executableMatches(path), c.executableMatches);
    EXPECT_EQ(kFamily.referencedExecutableMatches(path), c.referencedMatches);
  }
  EXPECT_FALSE(kFamily.executableMatches(folder_.path("missing")));
  EXPECT_FALSE(kFamily.referencedExecutableMatches(folder_.fifo("fifo")));
}

// Markers are found in a large file wherever they lie, across the pieces it
// is read in, and a file at the limit is never read.
TEST_F(B918164Files, ReferencedExecutablesAreSearchedInPieces) {
  const auto patterns = kFamily.referencedSignatures();
  std::string content = "#!/bin/sh\n" + text(patterns[0]);
  // The second marker starts at byte 262,137, seven bytes before 262,144, so a marker longer than
  // seven bytes straddles that boundary. If the piece size changes, this offset has to move with
  // it.
  content = padded(content, 256 * 1024 - 7) + text(patterns[1]);  // across the first piece's end
  content = padded(content, 15'000'000) + text(patterns[2]);
  const auto path = file("large", content, 0755);
  EXPECT_TRUE(kFamily.referencedExecutableMatches(path));

  const auto atLimit = file("at-limit", "#!/bin/sh\n" + markers(patterns), 0755);
  // truncate extends the file with zero bytes, which avoids building a 20 MiB string. It is an
  // ASSERT because, if it failed, the file would stay small and the next expectation would say
  // nothing about the limit.
  ASSERT_EQ(::truncate(atLimit.c_str(), 20971520), 0);
  EXPECT_FALSE(kFamily.referencedExecutableMatches(atLimit));
  // One byte less puts the file under the strict limit. The markers sit at its start, so the cut
  // removes only zero bytes.
  ASSERT_EQ(::truncate(atLimit.c_str(), 20971519), 0);
  EXPECT_TRUE(kFamily.referencedExecutableMatches(atLimit));
}

// A family whose expression is another one, as the tests of test 9 need.
class ExpressionFamily : public Familyb918164 {
 public:
  explicit ExpressionFamily(std::string expression) : Familyb918164(true), expression_(std::move(expression)) {}
  // referencedPaths obtains its expression through this virtual getter, so overriding it swaps the
  // expression and leaves the rest of test 9 as it is. The bytes are returned plain, as single
  // properties are.
  vorne::Data referencedPathExpression() const override { return {expression_.begin(), expression_.end()}; }

 private:
  std::string expression_;
};

TEST_F(B918164Files, ReferencedPathsAreTheGroupOfEachLineThatMatches) {
  // The newline after the header puts the first helper line at a line start, whatever the header
  // ends with. The second line shows that leading blanks, a tab, trailing blanks and a carriage
  // return stay out of the captured path. The next two give nothing: one starts with another word,
  // the other names a relative path.
  const std::string lines = header() + "\nvdtRunHelper /Library/x/one\n  vdtRunHelper\t/usr/local/two  \r\n" +
                            "not vdtRunHelper /nope\nvdtRunHelper relative\nvdtRunHelper /Library/x/three\n";
  const auto program = file("program", lines);
  EXPECT_THAT(kFamily.referencedPaths(program), ElementsAre("/Library/x/one", "/usr/local/two", "/Library/x/three"));

  // Only the first 512 bytes count, and they must be UTF-8 to the last byte.
  const auto late = file("late", padded(header(), 600) + "\nvdtRunHelper /Library/x/late\n");
  // The padding fills 600 bytes and the newline is the next, so the helper line starts at offset
  // 601, beyond the 512 bytes read.
  EXPECT_THAT(kFamily.referencedPaths(late), IsEmpty());
  // The two-byte character begins at offset 511, so the 512 bytes read end in its first half. The
  // text is then not valid UTF-8 and is refused whole, even though the helper line near the start
  // is intact.
  std::string cut = padded(header() + "\nvdtRunHelper /Library/x/one\n", 511) + "\xC3\xA9";
  const auto cutCharacter = file("cut", cut);
  EXPECT_THAT(kFamily.referencedPaths(cutCharacter), IsEmpty());
  // With 510 bytes before it, the same character ends exactly at byte 512, and the path is found
  // again.
  const auto whole = file("whole", padded(header() + "\nvdtRunHelper /Library/x/one\n", 510) + "\xC3\xA9");
  EXPECT_THAT(kFamily.referencedPaths(whole), ElementsAre("/Library/x/one"));
  EXPECT_THAT(kFamily.referencedPaths(folder_.path("missing")), IsEmpty());

  const struct {
    const char* expression;
    std::vector<std::string> found;
  } expressions[] = {
      {"^vdtRunHelper /Library/x/\\w+$", {}},                       // no group
      {"^vdtRunHelper (/Library)(/x/\\w+)$", {}},                   // two groups
      {"^vdtRunHelper (/Library/x/\\w+)$", {"/Library/x/one", "/Library/x/three"}},
      {"^vdtRunHelper (/nothing)?/Library/x/one$", {}},             // a group that took no part
      {"^vdtRunHelper (/Library/x/\\w+", {}},                       // does not compile
      {"\xFF(/Library/x/\\w+)", {}},                                // no UTF-8
  };
  for (const auto& e : expressions) {
    // An unusable expression must yield an empty list, not an exception. The optional group that
    // takes no part shows that a match alone adds nothing, not even an empty path. The one-group
    // expression finds two paths, since the line with the tab does not fit its single space.
    EXPECT_EQ(ExpressionFamily(e.expression).referencedPaths(program), e.found) << e.expression;
  }
}

TEST_F(B918164Files, OnlyPlainAbsolutePathsOfRegularFilesAreRemovable) {
  const auto helper = file("helper", "#!/bin/sh\n", 0755);
  // The folder must exist so that "folder/../helper" leads to a real regular file. Its refusal
  // then comes from the ".." part and not from a missing file.
  folder_.folder("folder");
  // The target exists, so a check that followed the link could accept it. Refusal has to rest on
  // the path itself being a link.
  const auto link = folder_.link("link", "/bin/sh");
  const struct {
    std::string path;
    bool removable;
  } cases[] = {
      {helper, true},
      {"helper", false},
      {folder_.root() + "/./helper", false},
      {folder_.root() + "/folder/../helper", false},
      {folder_.path("folder"), false},
      {link, false},
      {folder_.path("missing"), false},
      {folder_.fifo("fifo"), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Familyb918164::isRemovableReferencedPath(c.path), c.removable) << c.path;
}

TEST(Familyb918164, IsNamedAndFindsNothingInAUserRun) {
  // A separate object, both for user mode and because secondaryCheck cannot be called on the const
  // kFamily.
  Familyb918164 user(false);
  EXPECT_EQ(user.familyName(), "VORNE.b918164");
  EXPECT_TRUE(user.fileList().empty());
  EXPECT_TRUE(user.agentList().empty());
  EXPECT_THAT(user.secondaryCheck(), IsEmpty());
  EXPECT_THAT(user.primaryCheck(), IsEmpty());
}

}  // namespace
}  // namespace valdrin::engine
