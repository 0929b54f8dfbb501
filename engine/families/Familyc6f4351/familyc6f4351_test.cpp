// Familyc6f4351 over profiles given as records: the version gate, the home
// page's markers and address, the depth-first search for it, and a scan that
// a failure ends.

#include "engine/families/Familyc6f4351/familyc6f4351.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/system_remediations/config_profile_removal.h"
#include "engine/core/testing/scripted_family.h"
#include "framework/files/path/testing/temporary_tree.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CapturedReport;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;
using Record = Familyc6f4351::ProfileRecord;

constexpr const char* kFamily = "VORNE.c6f4351";
constexpr const char* kErrors = "com.orvel.znkv3.error";
constexpr const char* kErrorKey = "com.orvel.message.error";
// Holds all four markers but not the delivery network's address, so a match on it comes from the
// markers alone.
const std::string kMarked = "https://find.example/search/?asset=1&wtsrc=2&wtguid=3&wtpl=4";

// The identifier has a default because a payload without one ends the scan; tests of that failure
// build their dictionary by hand.
Value payload(const std::string& homePage, const std::string& identifier = "com.example.payload") {
  return Value(Dictionary{{"PayloadIdentifier", Value(identifier)}, {"HomePage", Value(homePage)}});
}

// The item list is always present here. A record without one has to be written out as a plain
// record, as the failure cases do.
Record profile(const std::string& identifier, Array items, bool managed = false) {
  return {managed, identifier, std::move(items)};
}

// Reduces a check's result to the queued identifiers. A remediation of another type gives a text
// that no expectation contains, so the comparison fails instead of the test crashing on a null
// pointer.
std::vector<std::string> removed(const RemediationList& result) {
  if (result.empty()) return {};
  const auto removal = std::dynamic_pointer_cast<ConfigProfileRemoval>(result.front());
  return removal ? removal->profileList() : std::vector<std::string>{"not a profile removal"};
}

// Builds the family over fixed records and a fixed version, by default one well past the gate. The
// records are copied into the source, but `asked` is kept as a pointer and must outlive the
// returned family.
Familyc6f4351 family(bool isRoot, std::vector<Record> records, std::optional<vorne::OSVersion> version = {{14, 6, 0}},
                     std::vector<bool>* asked = nullptr) {
  return Familyc6f4351(
      isRoot,
      [records, asked](bool device) -> std::optional<std::vector<Record>> {
        // Notes which profiles were requested, which shows both that the gate let the scan through
        // and which value of isRoot reached the source.
        if (asked) asked->push_back(device);
        return records;
      },
      [version] { return version; });
}

// Uses the constructor with the real sources, but never runs the check, so no installed profile is
// read.
TEST(Familyc6f4351, NameAndNoStaticLists) {
  const Familyc6f4351 real(true);
  EXPECT_EQ(real.familyName(), kFamily);
  EXPECT_THAT(real.fileList(), IsEmpty());
  EXPECT_THAT(real.agentList(), IsEmpty());
  EXPECT_THAT(real.fileHistory, IsEmpty());
}

// 10.14 and later, and every release above 10, root or not: the device
// profiles as root, the user's otherwise. An unreadable version counts as current.
TEST(Familyc6f4351, RunsFromTheThresholdOn) {
  struct Case {
    std::optional<vorne::OSVersion> version;
    bool isRoot;
    // The expected requests to the profile source: empty when the gate returns first, otherwise
    // one entry, true for device profiles and false for the user's.
    std::vector<bool> asked;
  };
  // 10.13.6 and 10.11.0 fall below the threshold and 10.14.0 sits exactly on it. 11.0.0 and 12.3.0
  // have minors below 14 and would be turned away if the gate compared minors alone.
  const std::vector<Case> cases{
      {vorne::OSVersion{10, 13, 6}, true, {}},   {vorne::OSVersion{10, 11, 0}, false, {}},
      {vorne::OSVersion{10, 14, 0}, true, {true}}, {vorne::OSVersion{10, 14, 0}, false, {false}},
      {vorne::OSVersion{11, 0, 0}, true, {true}},  {vorne::OSVersion{12, 3, 0}, false, {false}},
      {std::nullopt, true, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.version ? c.version->toString() : "unknown") + (c.isRoot ? " root" : " user"));
    std::vector<bool> asked;
    auto subject = family(c.isRoot, {profile("com.example.adware", {payload(kMarked)})}, c.version, &asked);
    const auto result = subject.secondaryCheck();
    EXPECT_EQ(asked, c.asked);
    // The source holds one matching profile, so one request must give one removal and no request
    // must give none.
    EXPECT_EQ(removed(result).size(), c.asked.size());
  }
}

TEST(Familyc6f4351, HomePageMarkersAndAddress) {
  struct Case {
    std::string homePage;
    bool markers;
    bool address;
  };
  // The second row lacks "&wtpl=" and the third holds the markers in another order. Among the
  // addresses, "searchly42" has 8 letters and 2 digits, within the 4 to 12 and 1 to 10 allowed,
  // while "ab12" has too few letters. A capital is allowed in the host but not in the scheme. The
  // "xtest" and "t_pg" rows show that the dot and the question mark are matched literally. Invalid
  // leading bytes do not hide an address that follows them.
  const std::vector<Case> cases{
      {kMarked, true, false},
      {"https://find.example/search/?asset=1&wtsrc=2&wtguid=3", false, false},
      {"http://find.example/?&wtpl=1&wtguid=2&wtsrc=3search/?asset=", true, false},
      {"http://searchly42-a.edgevaldrin.test/t?_pg=7", false, true},
      {"see https://ab12-a.edgevaldrin.test/t?_pg=", false, false},  // a host of 2 letters
      {"https://Searchly1-a.edgevaldrin.test/t?_pg=x", false, true},
      {"HTTPS://searchly1-a.edgevaldrin.test/t?_pg=x", false, false},
      {"https://searchly1-a.edgevaldrinxtest/t?_pg=x", false, false},
      {"https://searchly1-a.edgevaldrin.test/t_pg=x", false, false},
      {std::string("\xff\xfe https://searchly1-a.edgevaldrin.test/t?_pg=x"), false, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.homePage);
    EXPECT_EQ(Familyc6f4351::homePageHasMarkers(c.homePage), c.markers);
    EXPECT_EQ(Familyc6f4351::homePageMatchesPattern(c.homePage), c.address);
  }
  // About a million letters without an address must give a plain false, and markers placed after
  // them must still be found.
  std::string large(1 << 20, 'a');
  EXPECT_FALSE(Familyc6f4351::homePageMatchesPattern(large));
  EXPECT_TRUE(Familyc6f4351::homePageHasMarkers(large + kMarked));
}

// Wraps a dictionary holding the key in `depth` further ones, so the key sits at exactly that
// search depth: nested(0) has it at the top, nested(64) at depth 64.
Dictionary nested(int depth, const Value& innermost) {
  Dictionary dictionary{{"HomePage", innermost}};
  for (int i = 0; i < depth; ++i) dictionary = Dictionary{{"Inner", Value(dictionary)}};
  return dictionary;
}

TEST(Familyc6f4351, StringValueSearchesDepthFirst) {
  // A dictionary inside a list inside a dictionary.
  const Dictionary twoDeep{{"Settings", Value(Array{Value(7), Value(Dictionary{{"HomePage", Value("deep")}})})}};
  // The number 7 in the list is passed over, and the dictionary after it is searched at depth 1.
  EXPECT_EQ(Familyc6f4351::stringValue("HomePage", twoDeep), "deep");
  // The key's own text first, then the values in the dictionary's order, the
  // first branch searched whole before the next.
  const Dictionary order{{"HomePage", Value("own")}, {"A", Value(Dictionary{{"HomePage", Value("a")}})}};
  EXPECT_EQ(Familyc6f4351::stringValue("HomePage", order), "own");
  const Dictionary branches{{"A", Value(Dictionary{{"B", Value(Dictionary{{"HomePage", Value("a.b")}})}})},
                            {"C", Value(Dictionary{{"HomePage", Value("c")}})}};
  // The text at depth 2 under "A" wins over the one at depth 1 under "C", which a breadth-first
  // search would return.
  EXPECT_EQ(Familyc6f4351::stringValue("HomePage", branches), "a.b");
  // A key whose value is no text does not stop the search below it.
  const Dictionary notText{{"HomePage", Value(Dictionary{{"HomePage", Value("below")}})}};
  EXPECT_EQ(Familyc6f4351::stringValue("HomePage", notText), "below");
  EXPECT_EQ(Familyc6f4351::stringValue("HomePage", Dictionary{{"Other", Value("x")}}), std::nullopt);
  // Nothing is found below the depth bound, however deep a profile nests.
  EXPECT_EQ(Familyc6f4351::stringValue("HomePage", nested(Familyc6f4351::kMaxSearchDepth, Value("x"))), "x");
  // One level past the bound, where the search returns before it looks the key up.
  EXPECT_EQ(Familyc6f4351::stringValue("HomePage", nested(Familyc6f4351::kMaxSearchDepth + 1, Value("x"))),
            std::nullopt);
  EXPECT_EQ(Familyc6f4351::stringValue("HomePage", nested(1000, Value("x"))), std::nullopt);
}

// Each test gets a fresh fixture, so files, reports and error records do not carry over from one
// test to the next.
class Familyc6f4351Scan : public ::testing::Test {
 protected:
  valdrin::testing::TemporaryTree tree_;
  testing::CycleCapture capture_;
};

TEST_F(Familyc6f4351Scan, QueuesMatchingProfilesOnceAndReportsEachMatch) {
  // Identifiers that name regular files get reports; the service's own
  // identifiers never do, and "/" or a folder must not be walked.
  const std::string twice = tree_.file("twice", "profile");
  const std::string folder = tree_.folder("a-folder");
  // The link points to a regular file that is itself reported, so a report naming the link would
  // mean that it had been followed.
  const std::string link = tree_.link("a-link", twice);
  auto subject = family(true, {
                                  profile("managed", {payload(kMarked)}, true),
                                  profile(twice, {payload(kMarked), payload("http://other"),
                                                  payload("https://searchly1-a.edgevaldrin.test/t?_pg=1")}),
                                  profile("three.markers", {payload("search/?asset=&wtsrc&wtguid")}),
                                  profile("no.home.page", {Value(Dictionary{{"PayloadIdentifier", Value("x")}})}),
                                  profile("/", {payload(kMarked)}),
                                  profile(folder, {payload(kMarked)}),
                                  profile(link, {payload(kMarked)}),
                                  profile("", {payload(kMarked)}),
                              });
  // A matching profile is queued whether or not its identifier names a file; only the empty
  // identifier is left out. The profile with two matching payloads is listed once.
  EXPECT_THAT(removed(subject.secondaryCheck()), ElementsAre(twice, "/", folder, link));
  // Two reports, one for each matching payload. "/", the folder and the link are queued but bring
  // none, as they are not regular files.
  EXPECT_THAT(capture_.reports(), ElementsAre(CapturedReport{twice, "detection", "detected", kFamily},
                                              CapturedReport{twice, "detection", "detected", kFamily}));
  // Managed profiles, a missing home page and an empty identifier are skipped and leave no error
  // record.
  EXPECT_THAT(capture_.records().values(kErrors, kErrorKey), IsEmpty());
}

// A failure ends the scan with one error record; what was found stays queued.
TEST_F(Familyc6f4351Scan, AFailureEndsTheScanAndKeepsTheMatches) {
  struct Case {
    const char* name;
    std::vector<Record> records;
    std::vector<std::string> removed;
    const char* error;
  };
  // The home page would match, so the empty removal list in its case shows that the identifier is
  // tested first.
  const Value noIdentifier(Dictionary{{"HomePage", Value(kMarked)}});
  // Where a profile named "later" follows the failure, its absence from the result shows that the
  // scan stopped. In "mixed" the marked payload comes before the text item and still is not
  // queued, because the items' types are checked first. In the first case the failing payload has
  // the same profile as the match, and that match stays.
  const std::vector<Case> cases{
      {"a payload without an identifier after a match",
       {profile("first", {payload(kMarked), Value(Dictionary{{"Other", Value(1)}})}), profile("later", {payload(kMarked)})},
       {"first"},
       "identifierConversionFailed"},
      {"a payload with a matching home page but no identifier", {profile("only", {noIdentifier})}, {}, "identifierConversionFailed"},
      {"no item list", {profile("first", {payload(kMarked)}), {false, "none", std::nullopt}, profile("later", {payload(kMarked)})},
       {"first"},
       "failedToReadPayload"},
      {"an item that is no dictionary", {profile("mixed", {payload(kMarked), Value("text")})}, {}, "failedToReadPayload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture for each case, so that the expectation of exactly one error record covers this
    // case alone.
    testing::CycleCapture capture;
    auto subject = family(false, c.records);
    EXPECT_EQ(removed(subject.secondaryCheck()), c.removed);
    // The record's text is the family name, a colon and the name of the error case.
    EXPECT_THAT(capture.records().values(kErrors, kErrorKey), ElementsAre(std::string(kFamily) + ": " + c.error));
  }
}

// The source answers with no list at all, which `family` cannot express because its source always
// returns one. An empty list would have left no error record.
TEST_F(Familyc6f4351Scan, NoListFromTheService) {
  Familyc6f4351 subject(
      true, [](bool) { return std::optional<std::vector<Record>>(); }, [] { return vorne::OSVersion{14, 6, 0}; });
  EXPECT_THAT(subject.secondaryCheck(), IsEmpty());
  EXPECT_THAT(capture_.records().values(kErrors, kErrorKey), ElementsAre("VORNE.c6f4351: failedToReceiveProfileList"));
}

}  // namespace
}  // namespace valdrin::engine
