// Family127eaa6's content tests, login-hook and job checks over files laid
// out in a temporary folder.
#include "engine/families/Family127eaa6/family_127eaa6.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "engine/core/testing/scripted_family.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CapturedReport;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;
using F = Family127eaa6;

// The Base64 characters decided by the marker's own bytes alone when
// `before` bytes (0, 1 or 2) of its three-byte group precede it.
std::string alignedEncoding(const std::string& marker, size_t before) {
  // The zero bytes in front shift the marker to the wanted place in its group; those behind fill
  // up the last group it reaches.
  const std::string bytes = std::string(before, '\0') + marker + std::string(3, '\0');
  // Four characters for each three bytes begun, plus one for the NUL that EVP_EncodeBlock writes.
  // A 14-byte marker after one byte makes 18 bytes, so 24 + 1 = 25.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  const size_t firstBit = 8 * before;
  const size_t endBit = 8 * (before + marker.size());
  std::string kept;
  // Keeps the characters whose six bits lie wholly within the marker. For "build_opener()", 14
  // bytes, after one byte, the bits run from 8 to 120: i starts at (8 + 5) / 6 = 2 and ends at 19,
  // as 6 * 19 + 6 = 120, which gives the 18 characters of payloadString2encodingB. Characters
  // shared with a neighbouring byte would vary with that byte and so can't be matched.
  for (size_t i = (firstBit + 5) / 6; 6 * i + 6 <= endBit; ++i) kept += encoded[i];
  return kept;
}

// Guards the constants against a slip in editing: the start and end texts by their lengths, the
// nine encodings by computing them again from the plain markers.
TEST(Family127eaa6Data, ConstantsAndAlignments) {
  const std::vector<std::pair<std::string, size_t>> lengths{
      {F::importStringA, 41}, {F::importStringB, 84}, {F::importStringC, 84}, {F::endMarkerString, 3}};
  for (const auto& [text, length] : lengths) EXPECT_EQ(text.size(), length) << text;
  EXPECT_NE(std::string(F::importStringC).find("Little\\ Snitch"), std::string::npos);
  struct Row {
    std::string plain, a, b, c;
  };
  for (const auto& row : {Row{F::payloadString1A, F::payloadString1AencodingA, F::payloadString1AencodingB,
                              F::payloadString1AencodingC},
                          Row{F::payloadString1B, F::payloadString1BencodingA, F::payloadString1BencodingB,
                              F::payloadString1BencodingC},
                          Row{F::payloadString2, F::payloadString2encodingA, F::payloadString2encodingB,
                              F::payloadString2encodingC}}) {
    SCOPED_TRACE(row.plain);
    EXPECT_EQ(alignedEncoding(row.plain, 0), row.a);
    EXPECT_EQ(alignedEncoding(row.plain, 1), row.b);
    EXPECT_EQ(alignedEncoding(row.plain, 2), row.c);
  }
  const F family(false);
  EXPECT_EQ(family.familyName(), "UVQ.127eaa6");
  EXPECT_EQ(F::maxFileSize, 24000U);
}

// Holds the three texts directTest requires together, and no start marker, so stagerTest rejects
// it.
std::string direct() { return std::string(F::importStringC) + "\nreq.add_header\nbuild_opener()\n"; }
std::string stagerA(const std::string& payload) { return std::string(F::importStringA) + payload + "'))\n"; }
std::string stagerB(const std::string& payload) { return std::string(F::importStringB) + payload + "'))\n"; }
// One marker of each group, both encoded. "AAAA" is a whole Base64 group, which puts the first
// marker at an aligned place, though the match is by text and doesn't depend on it.
const std::string kEncodedPayload = std::string("AAAA") + F::payloadString1BencodingA + "AA" + F::payloadString2encodingA;

// With keepAlive false the key is left out altogether, not set to false, so the job fails the
// lookup's demand for a KeepAlive key.
std::string job(const std::vector<std::string>& arguments, bool keepAlive = true) {
  Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  Dictionary content{{"Label", Value("x")}, {"ProgramArguments", Value(list)}, {"RunAtLoad", Value(true)}};
  if (keepAlive) content.emplace("KeepAlive", Value(true));
  return vorne::writeXmlPropertyList(Value(content));
}

CapturedReport detection(const std::string& path) { return {path, "detection", "detected", "UVQ.127eaa6"}; }

class Family127eaa6Test : public ::testing::Test {
 protected:
  // Both runs read the same temporary jobs folder. As long as a test writes no prefs.plist, the
  // root run finds no login hook and its results come from the jobs alone.
  F family(bool isRoot) {
    const std::string jobs = tree_.folder("jobs");
    // The folder's path is captured by value because the function lives on in the returned object.
    return F(isRoot, tree_.path("prefs.plist"),
             [jobs](const std::vector<std::string>& arguments, const std::vector<std::string>& keys) {
               return PlistStore::plists(jobs, arguments, keys);
             });
  }
  std::string hookPreferences(const std::string& hook) {
    return tree_.file("prefs.plist", vorne::writeXmlPropertyList(Value(Dictionary{{"LoginHook", Value(hook)}})));
  }
  std::vector<std::string> errors() const {
    return capture_.records().values("com.orvel.znkv3.error", "com.orvel.message.error");
  }

  valdrin::testing::TemporaryTree tree_;
  testing::CycleCapture capture_;
};

TEST_F(Family127eaa6Test, ContentTests) {
  std::string sized = direct();
  // Padding with spaces leaves the texts intact, so the size alone decides between this content
  // and tooLarge, one byte longer.
  sized.resize(F::maxFileSize - 1, ' ');
  std::string tooLarge = sized + " ";
  struct Case {
    const char* name;
    std::string content;
    bool direct, stagerA, stagerB;
  };
  // Neither start marker contains the other, as they part after "base64", so a file in one form
  // fails the test for the other. The failing rows each break one condition: a missing group, a
  // marker beyond the end marker, no end marker, or a byte that is not UTF-8.
  const std::vector<Case> cases{
      {"the direct texts", direct(), true, false, false},
      {"the direct texts at 23,999 bytes", sized, true, false, false},
      {"the direct texts at 24,000 bytes", tooLarge, false, false, false},
      {"first form, encoded markers", stagerA(kEncodedPayload), false, true, false},
      {"second form, plain markers", stagerB("xo.addheaders build_opener()"), false, false, true},
      {"second form, shifted encodings",
       stagerB(std::string(F::payloadString1AencodingC) + F::payloadString2encodingB), false, false, true},
      {"group 1 only", stagerA(F::payloadString1BencodingA), false, false, false},
      {"group 2 after the end marker", stagerA(F::payloadString1BencodingA) + F::payloadString2, false, false, false},
      {"no end marker", std::string(F::importStringA) + kEncodedPayload, false, false, false},
      {"invalid UTF-8 payload", stagerA(kEncodedPayload + "\xff"), false, false, false},
      {"both forms", stagerA(kEncodedPayload) + stagerB(kEncodedPayload), false, true, true},
  };
  const auto subject = family(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tree_.file("probe", c.content);
    EXPECT_EQ(subject.directTest(path), c.direct);
    EXPECT_EQ(subject.stagerTest(path, F::importStringA), c.stagerA);
    EXPECT_EQ(subject.stagerTest(path, F::importStringB), c.stagerB);
  }
  std::string stagerAtLimit = stagerA(kEncodedPayload);
  // The same limit for the stager: 24,000 bytes fail, and one byte less passes.
  stagerAtLimit.resize(F::maxFileSize, ' ');
  EXPECT_FALSE(subject.stagerTest(tree_.file("large", stagerAtLimit), F::importStringA));
  stagerAtLimit.pop_back();
  EXPECT_TRUE(subject.stagerTest(tree_.file("large", stagerAtLimit), F::importStringA));
  // A FIFO is never waited on.
  const std::string fifo = tree_.fifo("fifo");
  // Opening a FIFO for reading normally blocks until a writer comes, so a regression here would
  // show as a hanging test.
  EXPECT_FALSE(subject.directTest(fifo));
  EXPECT_FALSE(subject.stagerTest(fifo, F::importStringA));
  // Files without a match and files over the limit are ordinary outcomes and must not be logged as
  // errors.
  EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(Family127eaa6Test, LoginHookIsOnlyReported) {
  // The file matches directly and as the first stager form, hence two pairs of reports below for
  // one hook.
  const std::string hook = tree_.file("hook.sh", direct() + stagerA(kEncodedPayload));
  const std::string preferences = hookPreferences(hook);
  auto subject = family(true);
  EXPECT_THAT(subject.secondaryCheck(), IsEmpty());
  EXPECT_THAT(capture_.reports(), ElementsAre(detection(hook), detection(preferences), detection(hook),
                                              detection(preferences)));
  EXPECT_TRUE(std::filesystem::exists(hook));
}

// The preference file has a limit of its own, 10,000 bytes, apart from maxFileSize: 9,999 bytes
// are read and 10,000 are not.
TEST_F(Family127eaa6Test, LoginWindowPreferencesUnderTheLimitOnly) {
  const std::string hook = tree_.file("hook.sh", direct());
  for (const size_t size : {size_t{9999}, size_t{10000}}) {
    SCOPED_TRACE(size);
    // A fresh capture for each size keeps the reports of one pass out of the next one's count.
    testing::CycleCapture capture;
    std::string content = vorne::writeXmlPropertyList(Value(Dictionary{{"LoginHook", Value(hook)}}));
    // Spaces ahead of the root dictionary are ignored by XML, so the file grows to the exact size
    // with its meaning unchanged.
    content.insert(content.find("<dict>"), size - content.size(), ' ');
    ASSERT_EQ(content.size(), size);
    tree_.file("prefs.plist", content);
    auto subject = family(true);
    EXPECT_THAT(subject.secondaryCheck(), IsEmpty());
    if (size < 10000)
      EXPECT_EQ(capture.reports().size(), 2U);
    else
      EXPECT_THAT(capture.reports(), IsEmpty());
  }
  // The user run never looks at root's login hook.
  auto user = family(false);
  testing::CycleCapture capture;
  EXPECT_THAT(user.secondaryCheck(), IsEmpty());
  EXPECT_THAT(capture.reports(), IsEmpty());
}

// Of six jobs, the first and the last are infected. The four between each fail for one reason: two
// arguments, no KeepAlive, a program without markers, and a program that doesn't exist.
TEST_F(Family127eaa6Test, InfectedJobsReportedEverywhereRemovedAsRoot) {
  const std::string both = tree_.file("programs/both", direct() + stagerA(kEncodedPayload));
  const std::string stager = tree_.file("programs/stager", stagerB(kEncodedPayload));
  const std::string clean = tree_.file("programs/clean", "inert\n");
  const std::string bothJob = tree_.file("jobs/a-both.plist", job({both}));
  tree_.file("jobs/b-two-arguments.plist", job({"/bin/sh", stager}));
  tree_.file("jobs/c-not-kept-alive.plist", job({stager}, false));
  tree_.file("jobs/d-clean.plist", job({clean}));
  tree_.file("jobs/e-missing.plist", job({stager + "-gone"}));
  const std::string stagerJob = tree_.file("jobs/f-stager.plist", job({stager}));
  // The program "both" matches twice: the direct match gives job then program, the stager match
  // program then job. The other program has the stager match alone, so it adds one pair.
  const std::vector<CapturedReport> expected{detection(bothJob), detection(both), detection(both),
                                             detection(bothJob), detection(stager), detection(stagerJob)};
  {
    auto user = family(false);
    // The user run reports the same paths as the root run and answers no remediation.
    EXPECT_THAT(user.secondaryCheck(), IsEmpty());
    EXPECT_EQ(capture_.reports(), expected);
  }
  testing::CycleCapture capture;
  auto root = family(true);
  const auto result = root.secondaryCheck();
  ASSERT_EQ(result.size(), 2U);
  // The agent removal must come ahead of the file removal. Each path is listed once, although the
  // job with two matches was added twice.
  EXPECT_THAT(dynamic_cast<AgentRemoval&>(*result[0]).filePathList(), ElementsAre(bothJob, stagerJob));
  EXPECT_THAT(dynamic_cast<FileRemoval&>(*result[1]).filePathList(), ElementsAre(both, stager));
  EXPECT_EQ(capture.reports(), expected);
}

// The content tests read through the link, so the job is found, while the removal check looks at
// the link itself.
TEST_F(Family127eaa6Test, LinkedProgramIsReportedButNeverRemoved) {
  const std::string target = tree_.file("elsewhere/stager", stagerA(kEncodedPayload));
  const std::string link = tree_.link("programs/stager", target);
  const std::string plist = tree_.file("jobs/a.plist", job({link}));
  tree_.fifo("programs/fifo");
  // A job whose program is a FIFO must add nothing and must not stall the run.
  tree_.file("jobs/b.plist", job({tree_.path("programs/fifo")}));
  auto root = family(true);
  const auto result = root.secondaryCheck();
  // The file removal received no path, as the one matching program is a link, and was dropped; the
  // job is still removed.
  ASSERT_EQ(result.size(), 1U);
  EXPECT_NE(dynamic_cast<AgentRemoval*>(result[0].get()), nullptr);
  EXPECT_THAT(dynamic_cast<AgentRemoval&>(*result[0]).filePathList(), ElementsAre(plist));
  // One match gives two reports, for the link and its job.
  EXPECT_EQ(capture_.reports().size(), 2U);
}

}  // namespace
}  // namespace valdrin::engine
