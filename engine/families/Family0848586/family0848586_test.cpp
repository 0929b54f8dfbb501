// Family0848586 over profiler reports given as dictionaries: the version and
// root gate, the payload's type, identifier word and markers, and a scan that
// a failure ends.

#include "engine/families/Family0848586/family0848586.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/system_remediations/config_profile_removal.h"
#include "engine/core/testing/scripted_family.h"
#include "engine/utilities/runners/cp_error_code.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/profiles/profiler_report.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CapturedReport;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;
namespace vp = vorne::profiles;

constexpr const char* kFamily = "VORNE.0848586";
constexpr const char* kErrors = "com.orvel.znkv3.error";
constexpr const char* kErrorKey = "com.orvel.message.error";
// Holds all five markers: the four query parts in the address, and HomePage in the key.
const std::string kData = "<key>HomePage</key><string>https://x/search/?asset=1&wtsrc=2&wtguid=3&wtpl=4</string>";
const std::string kIdentifier = std::string("com.example.") + Family0848586::kPayloadIdentifierMarker + ".browser";

Value payload(const std::string& type, const std::string& identifier, const std::string& data) {
  return Value(Dictionary{{vp::kReportNameKey, Value(type)},
                          {vp::kPayloadIdentifierKey, Value(identifier)},
                          {vp::kPayloadDataKey, Value(data)}});
}
// With its defaults this payload passes the type, identifier and marker tests, so a case changes
// just the part it is about.
Value browser(const std::string& identifier = kIdentifier, const std::string& data = kData) {
  return payload(Family0848586::kBrowserPayloadType, identifier, data);
}
Dictionary profile(const std::string& identifier, Array payloads) {
  return Dictionary{{vp::kProfileIdentifierKey, Value(identifier)}, {vp::kReportItemsKey, Value(std::move(payloads))}};
}

// A result that is not a profile removal turns into a text no case expects as an identifier, so a
// list comparison fails with a readable message instead of a null dereference.
std::vector<std::string> removed(const RemediationList& result) {
  if (result.empty()) return {};
  const auto removal = std::dynamic_pointer_cast<ConfigProfileRemoval>(result.front());
  return removal ? removal->profileList() : std::vector<std::string>{"not a profile removal"};
}

// The sources copy the profiles and the version, but asked is a plain pointer and must outlive the
// family. It counts how often the profiles were requested, which shows whether the gate let the
// check through.
Family0848586 family(bool isRoot, std::vector<Dictionary> profiles,
                     std::optional<vorne::OSVersion> version = vorne::OSVersion{10, 13, 6}, int* asked = nullptr) {
  return Family0848586(
      isRoot,
      [profiles, asked] {
        if (asked) ++*asked;
        return profiles;
      },
      [version] { return version; });
}

// The one-argument constructor wires in the real sources, but neither is called until
// secondaryCheck runs, so the host's profiles are not read here.
TEST(Family0848586, NameMarkerWordAndNoStaticLists) {
  const Family0848586 real(true);
  EXPECT_EQ(real.familyName(), kFamily);
  EXPECT_EQ(std::string(Family0848586::kPayloadIdentifierMarker).size(), 10u);
  EXPECT_THAT(real.fileList(), IsEmpty());
  EXPECT_THAT(real.agentList(), IsEmpty());
}

// Only 10.11 to 10.13, and only as root; the profiles are not even listed otherwise.
TEST(Family0848586, RunsOnlyAsRootOnTheOlderReleases) {
  struct Case {
    std::optional<vorne::OSVersion> version;
    bool isRoot;
    bool runs;
  };
  // The cases sit on both sides of each bound: 10.10.5 and 10.14.0 fail on the minor number,
  // 10.11.0 and 10.13.6 pass as root. 11.12.0 has a minor number inside the range and is stopped
  // by its major number alone. An unknown version counts as out of range.
  const std::vector<Case> cases{
      {vorne::OSVersion{10, 10, 5}, true, false}, {vorne::OSVersion{10, 11, 0}, true, true},
      {vorne::OSVersion{10, 13, 6}, true, true},  {vorne::OSVersion{10, 13, 6}, false, false},
      {vorne::OSVersion{10, 14, 0}, true, false}, {vorne::OSVersion{11, 12, 0}, true, false},
      {vorne::OSVersion{14, 6, 0}, true, false},  {std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.version ? c.version->toString() : "unknown") + (c.isRoot ? " root" : " user"));
    int asked = 0;
    auto subject = family(c.isRoot, {profile("com.example.adware", {browser()})}, c.version, &asked);
    EXPECT_EQ(removed(subject.secondaryCheck()).size(), c.runs ? 1u : 0u);
    // A count of 0 proves that the gate comes before the profile source; an empty result alone
    // could also come from a scan that matched nothing.
    EXPECT_EQ(asked, c.runs ? 1 : 0);
  }
}

TEST(Family0848586, PayloadMarkers) {
  EXPECT_TRUE(Family0848586::payloadDataHasHomePageMarkers(kData));
  // The four query markers without the key's name do not match.
  EXPECT_FALSE(Family0848586::payloadDataHasHomePageMarkers("search/?asset=&wtsrc&wtguid&wtpl="));
  // Lower-case homepage does not stand in for HomePage, as the comparison keeps case.
  EXPECT_FALSE(Family0848586::payloadDataHasHomePageMarkers("homepage search/?asset=&wtsrc&wtguid&wtpl="));
  EXPECT_FALSE(Family0848586::payloadDataHasHomePageMarkers(""));
}

class Family0848586Scan : public ::testing::Test {
 protected:
  valdrin::testing::TemporaryTree tree_;
  testing::CycleCapture capture_;
};

// The report names the payload's identifier, and only one that is a regular file.
TEST_F(Family0848586Scan, QueuesProfilesWithAMarkedBrowserPayload) {
  // This path contains the marker word and names an existing file, so as an identifier it both
  // matches and qualifies for a report.
  const std::string payloadFile = tree_.file(std::string(Family0848586::kPayloadIdentifierMarker) + ".payload", "x");
  const std::string lowerWord = "com.example.velmorhome";
  auto subject = family(true, {
                                  profile("p.match", {browser(), browser()}),
                                  profile("p.other.type", {payload("com.orvel.other", kIdentifier, kData)}),
                                  profile("p.word.case", {browser(lowerWord)}),
                                  profile("p.no.data", {Value(Dictionary{{vp::kReportNameKey, Value(Family0848586::kBrowserPayloadType)},
                                                                         {vp::kPayloadIdentifierKey, Value(kIdentifier)}})}),
                                  profile("p.no.homepage.key", {browser(kIdentifier, "search/?asset=&wtsrc&wtguid&wtpl=")}),
                                  profile("p.reported", {browser(payloadFile)}),
                                  profile("p.match", {browser()}),
                              });
  // Three payloads in two profiles match for p.match, yet it is listed once. Their identifier
  // names no file, so only p.reported leaves a report. The profile without payload data is skipped
  // and logs no error, which the last expectation confirms.
  EXPECT_THAT(removed(subject.secondaryCheck()), ElementsAre("p.match", "p.reported"));
  EXPECT_THAT(capture_.reports(), ElementsAre(CapturedReport{payloadFile, "detection", "detected", kFamily}));
  EXPECT_THAT(capture_.records().values(kErrors, kErrorKey), IsEmpty());
}

TEST_F(Family0848586Scan, AFailureEndsTheScanAndKeepsTheMatches) {
  struct Case {
    const char* name;
    std::vector<Dictionary> profiles;
    std::vector<std::string> removed;
    const char* error;
  };
  const Value unnamed(Dictionary{{vp::kPayloadIdentifierKey, Value("com.example.settings")}});
  const Value unidentified(Dictionary{{vp::kReportNameKey, Value("com.example.settings")}});
  // Its payload matches, which is needed for the scan to reach the lookup of the profile's
  // identifier.
  Dictionary noIdentifier{{vp::kReportItemsKey, Value(Array{browser()})}};
  // In the first case browser() queues the profile first, then unnamed throws, so later is not
  // reached although it would match. In the second the faulty payload comes before the matching
  // one, and nothing is queued.
  const std::vector<Case> cases{
      {"a payload without a name after a match",
       {profile("first", {browser(), unnamed}), profile("later", {browser()})},
       {"first"},
       "nameConversionFailed"},
      {"a payload without an identifier", {profile("first", {unidentified, browser()})}, {}, "identifierConversionFailed"},
      {"no payload list", {profile("first", {browser()}), Dictionary{{vp::kProfileIdentifierKey, Value("x")}}},
       {"first"},
       "failedToReadPayload"},
      {"a matching profile without an identifier", {profile("first", {browser()}), noIdentifier}, {"first"},
       "identifierNotFound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CycleCapture capture;
    auto subject = family(true, c.profiles);
    EXPECT_EQ(removed(subject.secondaryCheck()), c.removed);
    EXPECT_THAT(capture.records().values(kErrors, kErrorKey), ElementsAre(std::string(kFamily) + ": " + c.error));
  }
  // What the profiler's reading throws ends the scan the same way.
  Family0848586 failing(
      true, []() -> std::vector<Dictionary> { throw CPErrorCode(CPErrorCode::profilesBinNotFound); },
      [] { return vorne::OSVersion{10, 12, 0}; });
  // Version 10.12 passes the gate, so the source is called and throws inside the check's try block
  // before a profile was added. The caller gets an empty list and one error record, not the
  // exception.
  testing::CycleCapture capture;
  EXPECT_THAT(failing.secondaryCheck(), IsEmpty());
  EXPECT_THAT(capture.records().values(kErrors, kErrorKey), ElementsAre("VORNE.0848586: profilesBinNotFound"));
}

}  // namespace
}  // namespace valdrin::engine
