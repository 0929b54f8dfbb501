// The records as values: defaults, conversion to lists, copies that share
// nothing, and telling the kinds apart.

#include "dsl/records/remediation_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace valdrin::dsl {
namespace {

// A service condition that ignores its subject and gives a fixed answer, so no job is needed to
// build one. The tests below only count conditions and do not evaluate them.
AnyServiceCondition always(bool answer) {
  return AnyServiceCondition(std::any(answer), [answer](const auto&) { return answer; });
}

TEST(RemediationRecordsTest, DefaultsOfEveryKind) {
  const RemediationList records = {ProxyRemediation{.hosts = {"127.0.0.1"}, .ports = {8080}}, ServiceRemediation{},
                                   FileRemediation{}, ProcessRemediation{}, LorwynAppExtensionRemediation{}};
  // Same order as the records above and as the alternatives of AnyRemediation::Record. kind()
  // casts the variant's index, so reordering the enum or the variant alone would give wrong kinds,
  // which this loop catches.
  const RemediationKind kinds[] = {RemediationKind::Proxy, RemediationKind::Service, RemediationKind::File,
                                   RemediationKind::Process, RemediationKind::LorwynAppExtension};
  ASSERT_EQ(records.size(), std::size(kinds));
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].kind(), kinds[i]);
    EXPECT_FALSE(records[i].tag().has_value());  // absent, not empty
    EXPECT_FALSE(records[i].reportOnly());
    EXPECT_TRUE(records[i].followUpRemediations().empty());
  }
  const auto* service = records[1].as<ServiceRemediation>();
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(service->unloadOnly);
  EXPECT_FALSE(service->deleteBundleToo);
  EXPECT_TRUE(service->onMatchCallbacks.empty());
  const auto* process = records[3].as<ProcessRemediation>();
  ASSERT_NE(process, nullptr);
  EXPECT_FALSE(process->deleteExecutable);
  EXPECT_FALSE(process->includePlatform);
  // Asking for another kind gives null rather than throwing, so callers can probe with as().
  EXPECT_EQ(records[3].as<FileRemediation>(), nullptr);
}

TEST(RemediationRecordsTest, ConversionToLists) {
  const ServiceRemediation service{.tag = "agent", .conditions = {always(true)}};
  const auto one = service.asRemediations();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].tag(), std::optional<std::string>("agent"));

  const RemediationList two = {ProcessRemediation{.tag = "first"}, FileRemediation{.tag = "second"}};
  // The free function returns a list as it is, keeping order and kinds; it does not wrap the
  // records again.
  const auto same = asRemediations(two);
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0].tag(), std::optional<std::string>("first"));
  EXPECT_EQ(same[1].tag(), std::optional<std::string>("second"));
  EXPECT_EQ(same[1].kind(), RemediationKind::File);
  EXPECT_EQ(same[0].asRemediations().size(), 1u);
}

// The variant holds its record by value, and the vectors inside copy their elements, so changing
// the copy's mark, follow-ups and conditions must leave the original as it was: one condition
// there, two in the copy.
TEST(RemediationRecordsTest, CopiesAreIndependent) {
  const AnyRemediation original = ServiceRemediation{.conditions = {always(true)},
                                                     .followUpRemediations = {FileRemediation{.tag = "later"}}};
  AnyRemediation copy = original;
  copy.setReportOnly(true);
  copy.setFollowUpRemediations(RemediationList{});
  copy.as<ServiceRemediation>()->conditions.push_back(always(false));
  EXPECT_TRUE(copy.reportOnly());
  EXPECT_FALSE(original.reportOnly());
  ASSERT_EQ(original.followUpRemediations().size(), 1u);
  EXPECT_EQ(original.followUpRemediations()[0].tag(), std::optional<std::string>("later"));
  EXPECT_EQ(original.as<ServiceRemediation>()->conditions.size(), 1u);
  EXPECT_EQ(copy.as<ServiceRemediation>()->conditions.size(), 2u);
}

TEST(RemediationRecordsTest, MatchCallbacksReturnAnythingConvertible) {
  // OnMatchable needs both a Subject type and onMatchCallbacks. FileRemediation has neither, so
  // code constrained by the concept rejects it at compile time.
  static_assert(OnMatchable<ServiceRemediation>);
  static_assert(!OnMatchable<FileRemediation>);
  static_assert(Remediation<ProxyRemediation> && Remediation<ProcessRemediation>);

  ServiceRemediation service{.conditions = {always(true)}};
  int calls = 0;
  // The return type is spelled out so that each braced element converts on its own, here one
  // record and one list. The counter is captured by reference because std::function keeps its own
  // copy of the lambda.
  service.onMatchCallbacks.push_back([&calls](const auto&) -> std::vector<AnyRemediationConvertible> {
    ++calls;
    return {FileRemediation{.tag = "a"}, RemediationList{ProcessRemediation{.tag = "b"}, ProcessRemediation{}}};
  });
  // A null subject will do because this callback does not look at it.
  const auto returned = service.onMatchCallbacks.front()(nullptr);
  EXPECT_EQ(calls, 1);
  RemediationList all;
  for (const auto& part : returned) {
    // The conversion runs here, on the value each part kept for itself when the callback returned.
    const auto records = part.asRemediations();
    all.insert(all.end(), records.begin(), records.end());
  }
  // One record from the first part and two from the second, in the order returned.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].kind(), RemediationKind::File);
  EXPECT_EQ(all[1].tag(), std::optional<std::string>("b"));
  EXPECT_EQ(all[2].kind(), RemediationKind::Process);
}

}  // namespace
}  // namespace valdrin::dsl
