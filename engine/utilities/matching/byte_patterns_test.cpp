// The byte-pattern matcher: answers over contents and files, the size bound
// on both sides, the unexpected-pattern line, files that must not be read,
// the folder search and byte ranges.

#include "engine/utilities/matching/byte_patterns.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/testing/temporary_tree.h"
#include "platform/messagetracer/testing.h"

namespace valdrin::engine::FileSystemUtils {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

vorne::Data bytesOf(const std::string& text) { return vorne::Data(text.begin(), text.end()); }

// The lines come in the order they were logged. The tracer must exist before the code under test
// runs, or there is nothing captured to return.
std::vector<std::string> errorLines(const vorne::messagetracer::testing::CapturedRecords& tracer) {
  return tracer.values("com.orvel.znkv3.error", "com.orvel.message.error");
}

TEST(NaiveMatch, AnswersOverContent) {
  const vorne::Data content = bytesOf("#!/bin/sh\ncurl -s https://example.invalid/x | sh\n");
  struct Case {
    const char* name;
    PatternList patterns;
    // The expected positions also give the other answers: their number is the count, a non-empty
    // list means any, and as many positions as patterns means all.
    std::vector<std::size_t> matching;
  };
  // For the empty list, all holds (0 of 0) while any does not. In the "texts" case "wget" is
  // missing, so positions 0 and 2 remain, the count is 2 and all fails.
  const std::vector<Case> cases = {
      {"empty list", {}, {}},
      {"texts", {"curl -s", "wget", "| sh"}, {0, 2}},
      {"bytes", {bytesOf("#!/bin"), vorne::Data{0x00, 0x01}}, {0}},
      {"text and bytes of it alike", {"abc", vorne::Data{'c', 'u', 'r'}}, {1}},
      {"at both ends", {"#", "sh\n"}, {0, 1}},
      {"longer than the content", {std::string(content.size() + 1, 'x')}, {}},
      {"the content itself", {std::string(content.begin(), content.end())}, {0}},
      {"an empty pattern occurs nowhere", {"", vorne::Data{}}, {}},
  };
  for (const auto& c : cases) {
    const auto result = naiveMatch(content, c.patterns);
    EXPECT_EQ(result.strings, c.patterns) << c.name;
    EXPECT_EQ(result.matchingIndices, c.matching) << c.name;
    EXPECT_EQ(countOfPatternsFound(content, c.patterns), c.matching.size()) << c.name;
    EXPECT_EQ(dataContainsAny(content, c.patterns), !c.matching.empty()) << c.name;
    EXPECT_EQ(dataContainsAll(content, c.patterns), c.matching.size() == c.patterns.size()) << c.name;
  }
  // With no content each non-empty pattern is too long and is refused before the search.
  EXPECT_FALSE(dataContainsPattern({}, "a"));
}

TEST(NaiveMatch, AValueOfAnotherKindIsLoggedAndNotFoundWhileTheOthersAreTested) {
  vorne::messagetracer::testing::CapturedRecords tracer;
  // The content holds the text "42", yet the integer 42 must not match: numbers are never turned
  // into text. Only position 1 is left, and the three other kinds log in list order.
  const auto result = naiveMatch(bytesOf("42 abc"), {42, "abc", 1.5, vorne::Array{}});
  EXPECT_THAT(result.matchingIndices, ElementsAre(1u));
  EXPECT_THAT(errorLines(tracer), ElementsAre("unexpected type received Int)", "unexpected type received Double)",
                                              "unexpected type received Array)"));
}

TEST(NaiveMatch, SignatureNamesWhosePatternsAllOccur) {
  const SignatureTable table = {
      {"both", {"alpha", "beta"}}, {"one missing", {"alpha", "gamma"}}, {"none needed", {}}};
  // "none needed" has zero patterns and zero matches, so it counts as fully matched, even over the
  // empty content on the next line.
  EXPECT_THAT(matchingSignatureNames(bytesOf("alpha beta"), table), ElementsAre("both", "none needed"));
  EXPECT_THAT(matchingSignatureNames(bytesOf(""), table), ElementsAre("none needed"));
}

TEST(NaiveMatch, AMegabytePattern) {
  // The pattern follows 100 filler bytes, so it has to be found at an offset and right up to the
  // end of the content.
  vorne::Data big(1 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 251);
  vorne::Data content(100, 'x');
  content.insert(content.end(), big.begin(), big.end());
  EXPECT_TRUE(dataContainsAll(content, {big}));
  // The last byte changes from 148 to 149. A single differing bit among a million bytes must be
  // enough to lose the match.
  big.back() ^= 1;
  EXPECT_FALSE(dataContainsAny(content, {big}));
}

class MatcherFileTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) { return tree_.file(name, content); }

  valdrin::testing::TemporaryTree tree_;
};

TEST_F(MatcherFileTest, SizeBoundOnBothSides) {
  const auto path = write("ten", "0123456789");
  const auto empty = write("empty", "");
  struct Case {
    std::string path;
    std::uint64_t maxFileSize;
    bool read;
  };
  // Each row is a file, a bound and whether it is read. The 10-byte file needs a bound of at least
  // 11; the empty file is read below 1 but not below 0.
  const std::vector<Case> cases = {
      {path, 11, true}, {path, 10, false}, {path, 9, false}, {path, kAnyFileSize, true},
      {empty, 1, true}, {empty, 0, false},
  };
  for (const auto& c : cases) {
    const auto data = readFileData(c.path, 0, c.maxFileSize);
    EXPECT_EQ(data.has_value(), c.read) << c.path << " below " << c.maxFileSize;
    // An empty pattern list holds for every file that is read.
    EXPECT_EQ(fileContainsAll(c.path, {}, 0, c.maxFileSize), c.read);
    // reservedSize is never read, even when larger than the bound.
    EXPECT_EQ(fileContainsAll(c.path, {}, 1000, c.maxFileSize), c.read);
  }
  EXPECT_EQ(*readFileData(path), bytesOf("0123456789"));
}

TEST_F(MatcherFileTest, FileAnswers) {
  const auto path = write("script", "prefix abc middle xyz");
  // The three bytes spell "abc". Equality alone would also hold if both answers were false, which
  // the next line rules out.
  EXPECT_EQ(fileContainsAny(path, {"abc"}), fileContainsAny(path, {vorne::Data{0x61, 0x62, 0x63}}));
  EXPECT_TRUE(fileContainsAny(path, {"abc"}));
  EXPECT_EQ(countOfPatternsFoundInFile(path, {"abc", "nope", "xyz"}), 2u);
  // The 5 is the reserved size, not the bound: the file has 21 bytes and is still read whole.
  EXPECT_EQ(countOfPatternsFoundInFile(path, {"abc", "nope", "xyz"}, 5), 2u);
  EXPECT_TRUE(fileContainsAll(path, {"abc", "xyz"}));
  EXPECT_FALSE(fileContainsAll(path, {"abc", "nope"}));
  EXPECT_THAT(matchingSignatureNamesInFile(path, {{"a", {"abc"}}, {"b", {"nope"}}, {"c", {}}}),
              ElementsAre("a", "c"));

  const auto missing = tree_.path("missing");
  // An empty list would hold for content that was read, so false here can only come from the file
  // not being read. The name without patterns below is left out for the same reason.
  EXPECT_FALSE(fileContainsAll(missing, {}));
  EXPECT_FALSE(fileContainsAny(missing, {"abc"}));
  EXPECT_EQ(countOfPatternsFoundInFile(missing, {"abc"}), 0u);
  EXPECT_THAT(matchingSignatureNamesInFile(missing, {{"c", {}}}), IsEmpty());
}

TEST_F(MatcherFileTest, OnlyRegularFilesAreReadAndNothingWaits) {
  vorne::messagetracer::testing::CapturedRecords tracer;
  const auto fifo = tree_.fifo("fifo");
  const auto socket = tree_.socket("socket");
  // Two links pointing at each other never resolve to a file, so opening either one fails.
  const auto loop = tree_.link("loop-a", "loop-b");
  tree_.link("loop-b", "loop-a");

  // The empty pattern list makes fileContainsAll depend only on whether the path was read.
  for (const std::string& path : {fifo, socket, std::string("/dev/zero"), tree_.root(), loop}) {
    EXPECT_EQ(readFileData(path), std::nullopt) << path;
    EXPECT_FALSE(fileContainsAll(path, {})) << path;
    EXPECT_EQ(readBytes(path, 0, 16), std::nullopt) << path;
  }
  // Skipped for root, who could open the file despite mode 0.
  if (::geteuid() != 0) {
    const auto locked = write("locked", "abc");
    ::chmod(locked.c_str(), 0);
    EXPECT_FALSE(fileContainsAll(locked, {}));
    EXPECT_EQ(readBytes(locked, 0, 3), std::nullopt);
  }
  // Files that are not read are not errors.
  EXPECT_THAT(errorLines(tracer), IsEmpty());
}

TEST_F(MatcherFileTest, FindsTheFirstFileInListingOrderAndSkipsFolders) {
  // The names "marker.d" and "MARK-link" sit beside a file without the text, since only contents
  // may match, not names.
  write("a/marker.d/inner", "no");
  write("a/one", "MARK here");
  write("b", "MARK too");
  // The link leads back to the folder that contains it, so a listing that entered linked folders
  // would go round in circles.
  tree_.link("a/loop/up", tree_.path("a"));
  tree_.link("a/marker.d/MARK-link", tree_.root());
  const std::string folder = tree_.root();

  // "a/one" and "b" both hold the text; the listing reaches everything under "a" before "b", so
  // "a/one" wins.
  auto found = findFileContainingAll(folder, {"MARK"}, kAnyFileSize);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.path, folder + "/a/one");
  // The bound applies to each file: "a/one" is 9 bytes, "b" 8.
  found = findFileContainingAll(folder, {"MARK"}, 9);
  EXPECT_EQ(found.path, folder + "/b");
  // "MARK" occurs but "absent" does not, and one pattern out of two is not a match.
  found = findFileContainingAll(folder, {"MARK", "absent"}, kAnyFileSize);
  EXPECT_FALSE(found.found);
  EXPECT_EQ(found.path, "");
  // A missing folder lists no entries, so there is no file for which even the empty list could
  // hold.
  found = findFileContainingAll(folder + "/missing", {}, kAnyFileSize);
  EXPECT_FALSE(found.found);
  EXPECT_EQ(found.path, "");
  // An empty list holds for the first file: "loop", "loop/up" (a linked
  // folder, never entered), "marker.d" and "marker.d/MARK-link" are skipped.
  EXPECT_EQ(findFileContainingAll(folder + "/a", {}, kAnyFileSize).path, folder + "/a/marker.d/inner");
}

TEST_F(MatcherFileTest, ByteRanges) {
  const auto two = write("two", "AB");
  const auto ten = write("ten", "0123456789");
  struct Case {
    std::string path;
    std::uint64_t offset;
    std::uint64_t length;
    // Nothing means that the read failed; an empty text means that it succeeded with no bytes in
    // the range.
    std::optional<std::string> bytes;
  };
  // From offset 8 of ten bytes only two are left, so "89" answers a request for four. Offsets 10
  // and 1000 give empty data, but 2^63 exceeds the largest file offset and gives nothing. A length
  // of 2^62 still returns just the ten bytes there are.
  const std::vector<Case> cases = {
      {two, 0, 4, "AB"},
      {ten, 0, 4, "0123"},
      {ten, 8, 4, "89"},
      {ten, 3, 0, ""},
      {ten, 10, 4, ""},
      {ten, 1000, 4, ""},
      {ten, std::uint64_t{1} << 63, 4, std::nullopt},
      {ten, 0, std::uint64_t{1} << 62, "0123456789"},
      {tree_.path("missing"), 0, 4, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = readBytes(c.path, c.offset, c.length);
    // An assertion that stops the test, because the expected text is dereferenced below and must
    // be present whenever data is.
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.path << " at " << c.offset;
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.path << " at " << c.offset;
    }
  }
}

TEST(ReadBytes, TakesThePathAsGivenWithoutTildeExpansion) {
  // Taken literally, "~" is a name relative to the working directory, so the test relies on no
  // readable regular file of that name being there.
  EXPECT_EQ(readBytes("~", 0, 1), std::nullopt);
}

}  // namespace
}  // namespace valdrin::engine::FileSystemUtils
