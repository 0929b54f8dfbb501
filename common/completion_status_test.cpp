/*
 * Pins down how a completion status is built, compared, converted and thrown, and checks wire
 * numbers of the run enumerations. The cases build statuses through the different constructors,
 * then read back code, domain, description, causes or JSON. Expected numbers and names are written
 * out as literals, so a change to an enumerator or its name fails here instead of passing along
 * with the code.
 */
#include "common/completion_status.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "common/run_enumerations.h"

namespace valdrin {
namespace {

using Status = ValdrinPluginCompletionStatus;
using Code = Status::Code;

TEST(CompletionStatusTest, EveryNamedCodeHasItsNumberAndName) {
  const std::vector<std::pair<std::int64_t, std::string>> table{
      {-1, "Unknown"},
      {0, "Success"},
      {1, "Fail"},
      {9, "KilledBySignal"},
      {20, "NoThreatDetected"},
      {21, "ThreatDetected"},
      {22, "ThreatDetectedRemediatorDispatched"},
      {23, "ThreatRemediated"},
      {24, "FailedToRemediate"},
      {25, "MissingParameter"},
      {26, "MissingPipelineID"},
      {27, "NotContactable"},
      {28, "PluginNotFound"},
      {29, "ThreatPartiallyRemediated"},
      {30, "PluginCanceled"},
      {31, "BadPluginServiceSignature"},
  };
  for (const auto& [number, name] : table) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Status::codeToString(static_cast<Code>(number)), name);
    EXPECT_TRUE(Status::isNamedCode(number));
    Status status(static_cast<Code>(number));
    EXPECT_EQ(status.code(), number);
    EXPECT_EQ(status.domain(), "ValdrinPluginCommon.ValdrinPluginCompletionStatus");
    EXPECT_EQ(status.description(), name);
  }
  // Neighbours of the named codes: 2 follows Fail, 8 and 10 surround KilledBySignal, 19 and 32
  // bound the run from 20 to 31, and -2 lies below Unknown.
  for (std::int64_t unnamed : {2, 8, 10, 19, 32, -2}) EXPECT_FALSE(Status::isNamedCode(unnamed));
  EXPECT_EQ(Status::codeToString(static_cast<Code>(5)), "Code 5");
}

TEST(CompletionStatusTest, FromAnErrorOfItsDomain) {
  const Status cause(Code::FailedToRemediate, "b");
  const Status partial(Code::ThreatPartiallyRemediated, "some", {cause});
  struct Row {
    const char* name;
    // A reference keeps the dynamic type: held by value, an Error would be sliced and the first
    // row's cast to a status would fail.
    const Error& error;
    std::optional<Status> expected;
  };
  const Error plain(Status::kDomain, 24, "could not delete");
  const Error unnamed(Status::kDomain, 5, "five");
  const Error foreign("NSPOSIXErrorDomain", 24, "could not delete");
  // Code 0 and the text "Success" match a real status, so only the domain can turn this one away.
  const Error foreignOfStatusCode("ValdrinFramework.Other", 0, "Success");
  const Row rows[] = {
      {"a status caught as an error comes back whole", partial, partial},
      {"another error of the domain: its code and text", plain, Status(Code::FailedToRemediate, "could not delete")},
      {"a code without a name is kept", unnamed, Status(static_cast<Code>(5), "five")},
      {"another domain", foreign, std::nullopt},
      {"another domain, whatever its code", foreignOfStatusCode, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto status = Status::fromError(row.error);
    // Asserted first because both optionals are dereferenced below; rows that expect nothing end
    // at the continue.
    ASSERT_EQ(status.has_value(), row.expected.has_value());
    if (!status) continue;
    EXPECT_EQ(*status, *row.expected);
    EXPECT_EQ(status->domain(), Status::kDomain);
    EXPECT_EQ(status->code(), row.error.code());
  }
  // The same conversion from a real catch clause: catching by reference preserves the derived
  // object, so its one cause is still there.
  try {
    throw partial;
  } catch (const Error& caught) {
    const auto status = Status::fromError(caught);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->causedBy().size(), 1u);
  }
}

TEST(CompletionStatusTest, ConstructorsSetDescriptionAndCauses) {
  Status plain(Code::ThreatRemediated);
  EXPECT_EQ(plain.description(), "ThreatRemediated");
  EXPECT_TRUE(plain.causedBy().empty());

  Status described(Code::FailedToRemediate, "could not delete /tmp/x");
  EXPECT_EQ(described.description(), "could not delete /tmp/x");
  EXPECT_STREQ(described.what(), "could not delete /tmp/x");
  EXPECT_TRUE(described.causedBy().empty());

  Status a(Code::ThreatRemediated, "a"), b(Code::FailedToRemediate, "b");
  // With no description the text falls back to the code's name, and the causes keep the order they
  // were given in.
  Status merged(Code::ThreatPartiallyRemediated, std::nullopt, {a, b});
  EXPECT_EQ(merged.description(), "ThreatPartiallyRemediated");
  ASSERT_EQ(merged.causedBy().size(), 2u);
  EXPECT_EQ(merged.causedBy()[0], a);
  EXPECT_EQ(merged.causedBy()[1], b);
}

TEST(CompletionStatusTest, NonStringDescriptionFallsBackToTheName) {
  // 42 is a valid value but not text, so describe() passes over it.
  Status status(Code::ThreatDetected, StatusUserInfo{{Status::kDescriptionKey, vorne::Value(42)}});
  EXPECT_EQ(status.description(), "ThreatDetected");
  // The string lands in the map's plain-value alternative, so the lookup for a list of causes
  // finds nothing.
  Status wrongCauses(Code::Fail, StatusUserInfo{{Status::kCausedByKey, vorne::Value("not a list")}});
  EXPECT_TRUE(wrongCauses.causedBy().empty());
}

TEST(CompletionStatusTest, EqualityFollowsTheUserInformation) {
  Status byCode(Code::ThreatDetected);
  Status byName(Code::ThreatDetected, "ThreatDetected");
  // Carries an empty list under the causes key where byCode has no such key, so the two maps
  // differ although causedBy() is empty for both.
  Status withEmptyCauses(Code::ThreatDetected, std::nullopt, {});
  EXPECT_EQ(byCode, byName);
  EXPECT_NE(byCode, withEmptyCauses);
  EXPECT_NE(byCode, Status(Code::ThreatRemediated));
  EXPECT_NE(Status(Code::Fail, "x"), Status(Code::Fail, "y"));

  std::unordered_set<Status> set{byCode};
  EXPECT_TRUE(set.contains(byName));
  // Its code and description, and so its hash, equal those of byCode; only equality tells it
  // apart.
  EXPECT_FALSE(set.contains(withEmptyCauses));
}

TEST(CompletionStatusTest, JsonFormKeepsMemberOrderAndNestsCauses) {
  EXPECT_EQ(Status(Code::NoThreatDetected).toJson().dump(),
            R"({"code":20,"description":"NoThreatDetected","causedBy":[]})");
  Status tree(Code::ThreatPartiallyRemediated, "partial",
              {Status(Code::ThreatRemediated), Status(Code::FailedToRemediate, "busy")});
  EXPECT_EQ(tree.toJson().dump(),
            R"({"code":29,"description":"partial","causedBy":[)"
            R"({"code":23,"description":"ThreatRemediated","causedBy":[]},)"
            R"({"code":24,"description":"busy","causedBy":[]}]})");
}

TEST(CompletionStatusTest, CanBeThrownAndCaughtAsAnError) {
  try {
    throw Status(Code::NotContactable, "no reply");
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), 27);
    EXPECT_EQ(error.domain(), Status::kDomain);
    EXPECT_EQ(error.text(), "no reply");
  }
}

TEST(RunEnumerationsTest, WireValues) {
  // First and last value of each enumeration, compared as the unsigned type they are sent in.
  EXPECT_EQ(static_cast<std::uint64_t>(VDPluginPriority::High), 0u);
  EXPECT_EQ(static_cast<std::uint64_t>(VDPluginPriority::All), 3u);
  EXPECT_EQ(static_cast<std::uint64_t>(VDPluginRunEvent::Periodic), 0u);
  EXPECT_EQ(static_cast<std::uint64_t>(VDPluginRunEvent::Install), 3u);
}

}  // namespace
}  // namespace valdrin
