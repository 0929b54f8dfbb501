// The executor over doubles of the hub's APIs and a collator that records
// every status; files, bundles and app extensions are real entries in a
// private folder.

#include "dsl/executor/remediator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dsl/conditions/service_conditions.h"
#include "dsl/conditions/testing/condition_fixtures.h"
#include "dsl/executor/testing/executor_doubles.h"
#include "framework/files/path/plugin_path.h"
#include "framework/system/codesign/code_signature_api.h"
#include "framework/system/ostrevane/ostrevane.h"
#include "platform/appregistry/testing/bundle_fixture.h"
#include "platform/values/plist_io.h"

namespace valdrin::dsl {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Code = ValdrinPluginCompletionStatus::Code;
using testing::DoublesHub;
using testing::DoublesRemediator;
using testing::JournalJob;
using testing::JournalProcess;
using testing::JournalProxy;

// Statuses as "<code> <description>", in the order reported.
std::vector<std::string> described(const VDPluginStatusCollator& collator) {
  // The numeric code comes first, so a row can tell a reported match (21), a successful action
  // (23), a failed action (24) and a general failure (1) apart by text alone.
  std::vector<std::string> lines;
  for (const auto& status : collator.statuses) {
    lines.push_back(std::to_string(static_cast<int>(status.statusCode())) + " " + status.description());
  }
  return lines;
}

// Builds the condition straight from a predicate instead of the condition language, so these tests
// depend on how the executor uses conditions and not on how they are parsed or compared.
AnyServiceCondition labelIs(const std::string& label) {
  return AnyServiceCondition(std::any(label), [label](const auto& job) { return job->label() == label; });
}
AnyProcessCondition nameIs(const std::string& name) {
  return AnyProcessCondition(std::any(name), [name](const auto& process) { return process->getName() == name; });
}
// Matches on any part of the name, so "evil" would accept both "evil.bin" and "my-evil.bin".
AnyFileCondition nameContains(const std::string& part) {
  return AnyFileCondition(std::any(part),
                          [part](const auto& entry) { return entry->getName().find(part) != std::string::npos; });
}
AnyLorwynAppExtensionCondition identifierIs(const std::string& identifier) {
  return AnyLorwynAppExtensionCondition(
      std::any(identifier), [identifier](const auto& extension) { return extension->bundleIdentifier == identifier; });
}

std::string kindName(const AnyRemediation& record) {
  switch (record.kind()) {
    case RemediationKind::Proxy: return "proxy";
    case RemediationKind::Service: return "service";
    case RemediationKind::File: return "file";
    case RemediationKind::Process: return "process";
    case RemediationKind::LorwynAppExtension: return "extension";
  }
  return "?";
}

// A follow-up that can be told apart in a result: a proxy record naming it.
AnyRemediation marker(const std::string& name) { return ProxyRemediation{.tag = name, .hosts = {name}}; }
// Lists follow-ups by tag, or by kind where there is no tag. An executable queued by the process
// stage has no tag and shows up as "file".
std::vector<std::string> markers(const RemediationList& list) {
  std::vector<std::string> names;
  for (const auto& record : list) names.push_back(record.tag().value_or(kindName(record)));
  return names;
}

// Runs the executor against doubles that share one journal and one collator. The journal holds the
// actions the doubles carried out, in order across all of them, while the collator holds what was
// reported; comparing both shows an action without a report or a report without an action.
class ExecutorTest : public testing::TemporaryFolderTest {
 protected:
  void SetUp() override {
    TemporaryFolderTest::SetUp();
    VDAPI();  // the hub links entries to the path API their deletions count in
  }

  // Runs a single pass on the given records and returns its follow-ups unexecuted, so a test can
  // look at what was handed on. The remediator is new each time, but hub and collator persist
  // between calls.
  RemediationList pass(const RemediationList& records) {
    DoublesRemediator remediator(collator_, Remediations(), hub_);
    return remediator.remediate(records);
  }
  // Runs the whole loop, follow-ups included. Use it where the number or order of passes matters.
  void run(const RemediationList& declared) {
    DoublesRemediator remediator(collator_, Remediations(declared), hub_);
    remediator.remediate();
  }
  // The default is a daemon without an executable; passing false for the last argument puts the
  // job in the agents' listing. The returned double can be told which calls should fail.
  std::shared_ptr<JournalJob> addJob(const std::string& label, std::shared_ptr<VDPluginPathProtocol> executable = nullptr,
                                     bool daemon = true) {
    auto job = std::make_shared<JournalJob>(journal_, label, std::move(executable));
    (daemon ? hub_.servioAPI->daemons : hub_.servioAPI->agents).push_back(job);
    return job;
  }
  std::shared_ptr<JournalProxy> addProxy(const std::string& host, std::int64_t port) {
    auto proxy = std::make_shared<JournalProxy>(journal_, host, port);
    hub_.networkAPI->proxies.push_back(proxy);
    return proxy;
  }
  // A process added without an executable lets a test check what happens when a record asks for
  // one that cannot be had.
  std::shared_ptr<JournalProcess> addProcess(std::int32_t pid, const std::string& name, bool platform = false,
                                             std::shared_ptr<VDPluginFileProtocol> executable = nullptr) {
    auto process = std::make_shared<JournalProcess>(journal_, pid, name, platform, std::move(executable));
    hub_.processAPI->processes.push_back(process);
    return process;
  }
  // A bundle at dir_/name whose Contents/Info.plist names `executable`.
  fs::path makeBundle(const std::string& name, const std::string& executable) {
    // The file holds plain text and could not run. What makes it the main executable is that its
    // name agrees with CFBundleExecutable.
    const auto bundle = dir_ / name;
    vorne::apps::testing::writeText(bundle / "Contents" / "Info.plist",
                                    vorne::writeXmlPropertyList(vorne::Value(vorne::Dictionary{
                                        {"CFBundleIdentifier", vorne::Value("com.example." + executable)},
                                        {"CFBundleExecutable", vorne::Value(executable)}})));
    vorne::apps::testing::writeText(bundle / "Contents" / "Vorne" / executable, "binary");
    return bundle;
  }

  // Must stay declared before hub_, because members are initialised in order of declaration and
  // the hub's doubles take this journal.
  testing::Journal journal_ = testing::newJournal();
  DoublesHub hub_{journal_};
  VDPluginStatusCollator collator_{[](const auto&, const auto&, const auto&, const auto&) {}};
};

// ---- passes -------------------------------------------------------------

// A job whose Program is a link: its conditions read the link's target,
// removing its executable removes the link, and the target goes too only
// when the matching conditions read it.
TEST_F(ExecutorTest, ALinkedProgramTakesItsTargetOnlyWhenItsContentMatched) {
  // Gives the executor the means to check who signed a link's target. The next test leaves it out,
  // and there the target stays.
  hub_.signatures = std::make_shared<ValdrinPluginCodeSignatureAPI>();
  const auto marked = write("marked-real", "payload " + testing::kMarker);
  // No marker in this one, so the content rule cannot match it and its job is found by label
  // alone.
  const auto named = write("named-real", "payload without the marker");
  // Carries the marker as well, so the content rule matches this job too. The unload-only record
  // must then override that match for both the link and its target.
  const auto kept = write("kept-real", "payload " + testing::kMarker);
  for (const auto& [link, target] : {std::pair{"marked", marked}, {"named", named}, {"unload-only", kept}}) {
    fs::create_symlink(target, dir_ / link);
  }
  addJob("com.x.marked", entry(dir_ / "marked"));
  addJob("com.x.named", entry(dir_ / "named"));
  addJob("com.x.unload-only", entry(dir_ / "unload-only"));

  // The jobs of marked-real and kept-real meet the content rule; those of named-real and kept-real
  // are matched by their labels.
  run({ServiceRemediation{.conditions = asServiceConditions(ExecutableYara(testing::kMarkerRule))},
       ServiceRemediation{.conditions = {labelIs("com.x.named")}},
       ServiceRemediation{.unloadOnly = true, .conditions = {labelIs("com.x.unload-only")}}});

  EXPECT_EQ(collator_.finalStatus().statusCode(), Code::ThreatRemediated) << ::testing::PrintToString(described(collator_));
  // symlink_status tests the link itself. Once the target is deleted, a link left behind would be
  // dangling, and plain exists() would wrongly report it gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "marked")));
  EXPECT_FALSE(fs::exists(marked));
  // Matched by its label alone: nothing said anything about the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "named")));
  EXPECT_TRUE(fs::exists(named));
  EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / "unload-only")));
  EXPECT_TRUE(fs::exists(kept));
}

// Without a signature API nobody can tell whether the target is the maker's:
// the link goes, the target stays.
TEST_F(ExecutorTest, ALinkTargetThatCannotBeCheckedStays) {
  const auto target = write("real", "payload " + testing::kMarker);
  fs::create_symlink(target, dir_ / "program");
  // Same link and same rule as the marked job above, so the absent signature API is what makes the
  // difference.
  addJob("com.x.marked", entry(dir_ / "program"));
  run({ServiceRemediation{.conditions = asServiceConditions(ExecutableYara(testing::kMarkerRule))}});
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "program")));
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(ExecutorTest, AnEmptyDeclarationRunsOnePassThatDoesNothing) {
  addJob("com.example.job");
  addProxy("localhost", 8080);
  // With no records each group is empty and no stage runs, so the listed job and proxy are neither
  // matched nor reported.
  run({});
  EXPECT_THAT(*journal_, IsEmpty());
  EXPECT_THAT(described(collator_), IsEmpty());
  EXPECT_EQ(collator_.finalStatus().statusCode(), Code::NoThreatDetected);
}

TEST_F(ExecutorTest, StagesRunInTheFixedOrderAndEachFollowUpLinkTakesOnePass) {
  addJob("com.evil.agent");
  addProxy("127.0.0.1", 8080);
  addProcess(40, "evil");
  const auto file = entry(write("evil.payload", "x"));

  // The chain: service -> process -> proxy; the file record comes first in
  // the list but its stage runs after the service stage of the same pass.
  const ProcessRemediation process{.followUpRemediations = {ProxyRemediation{.hosts = {"127.0.0.1"}, .ports = {8080}}},
                                   .conditions = {nameIs("evil")}};
  // Two things are mixed on purpose: two unrelated records in the wrong order for the stages, and
  // a chain nested inside the service record that unfolds by one link in each pass.
  run({FileRemediation{.filepath = file},
       ServiceRemediation{.conditions = {labelIs("com.evil.agent")}, .followUpRemediations = {process}}});

  // The file is a real entry, not a double, so its deletion leaves no trace here and is checked
  // through the statuses and the disk. The bundle action adds no entry either.
  EXPECT_THAT(*journal_, ElementsAre("killExecutable com.evil.agent", "removeExecutable com.evil.agent",
                                     "unload com.evil.agent", "removePlist com.evil.agent", "kill 40",
                                     "remove proxy 127.0.0.1:8080"));
  const auto lines = described(collator_);
  // Pass one gives five service lines and the file, pass two the process and pass three the proxy:
  // 5 + 1 + 1 + 1 = 8. The file at index 5, before the process, shows that it did not wait for the
  // chain.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[5], "23 Success - File: " + file->description());
  EXPECT_EQ(lines[6], "23 Success - Process: VDProcess[40:evil]");
  EXPECT_EQ(lines[7], "23 Success - Proxy host: 127.0.0.1 port: 8080");
  EXPECT_FALSE(fs::exists(dir_ / "evil.payload"));
}

TEST_F(ExecutorTest, FollowUpsThatKeepMatchingStopAtTheCapWithAFailure) {
  addJob("com.evil.sticky");
  // The job stays listed (as when its removal keeps failing), and every
  // match declares the same record again.
  ServiceRemediation looping{.conditions = {labelIs("com.evil.sticky")}};
  // The record is captured by reference and copied when the callback runs, so the copy includes
  // this callback and the chain does not end by itself.
  looping.onMatchCallbacks.push_back([&looping](const auto&) {
    return std::vector<AnyRemediationConvertible>{RemediationList{looping}};
  });
  run({looping});

  const auto lines = described(collator_);
  // Sixteen passes with five lines each make 80, and the line about the cap makes 81.
  ASSERT_EQ(lines.size(), kMaximumRemediationPasses * 5 + 1);
  EXPECT_EQ(lines.back(), "1 Remediation stopped after 16 passes with 1 follow-ups still pending");
  // The actions succeeded every time, but the failure reported at the cap keeps the result from
  // counting as a full remediation.
  EXPECT_EQ(collator_.finalStatus().statusCode(), Code::ThreatPartiallyRemediated);
}

// ---- proxies ------------------------------------------------------------

TEST_F(ExecutorTest, ProxiesMatchByHostAndPort) {
  // A row without expected statuses means that the record should match nothing; the checks on
  // journal and follow-ups are derived from that.
  struct Row {
    const char* name;
    ProxyRemediation record;
    std::vector<std::string> statuses;
  };
  const std::string nfd = "cafe\xCC\x81.example";  // e + combining acute
  // The same name with the accented letter as a single code point. Its bytes differ from the other
  // spelling, so its row passes only if hosts are compared by canonical equivalence and not byte
  // by byte.
  const std::string nfc = "caf\xC3\xA9.example";
  // clang-format off
  const Row rows[] = {
    {"host and port", {.hosts = {"127.0.0.1"}, .ports = {8080}}, {"23 Success - Proxy host: 127.0.0.1 port: 8080"}},
    {"port not listed", {.hosts = {"127.0.0.1"}, .ports = {3128}}, {}},
    {"host not listed", {.hosts = {"127.0.0.2"}, .ports = {8080}}, {}},
    {"no hosts", {.hosts = {}, .ports = {8080}}, {}},
    {"no ports", {.hosts = {"127.0.0.1"}, .ports = {}}, {}},
    // Host names are case-insensitive: a capital cannot hide a proxy.
    {"letter case", {.hosts = {"localhost"}, .ports = {8080}}, {"23 Success - Proxy host: LocalHost port: 8080"}},
    {"canonically equal", {.hosts = {nfc}, .ports = {443}}, {"23 Success - Proxy host: " + nfd + " port: 443"}},
    {"report-only", {.reportOnly = true, .hosts = {"127.0.0.1"}, .ports = {8080}},
     {"21 Proxy host: 127.0.0.1 port: 8080"}},
  };
  // clang-format on
  for (const auto& row : rows) {
    // The rows share one fixture, so journal, statuses and proxies are reset for each; otherwise a
    // row would also see what the earlier rows left.
    journal_->clear();
    collator_.statuses.clear();
    hub_.networkAPI->proxies.clear();
    // The same three proxies stand for every row, and each record should match at most one. A host
    // or port compared too loosely would show up as an extra line.
    addProxy("127.0.0.1", 8080);
    addProxy("LocalHost", 8080);
    addProxy(nfd, 443);
    auto record = row.record;
    // One marker for each record, so the size of the result counts the matches even where nothing
    // was removed.
    record.followUpRemediations = {marker("next")};
    const auto followUps = pass({record});
    EXPECT_EQ(described(collator_), row.statuses) << row.name;
    const bool matched = !row.statuses.empty();
    // A report-only record never removes; every match hands on its follow-ups.
    EXPECT_EQ(journal_->size(), matched && !row.record.reportOnly ? 1u : 0u) << row.name;
    EXPECT_EQ(followUps.size(), matched ? 1u : 0u) << row.name;
  }
}

TEST_F(ExecutorTest, AProxyThatCannotBeReadSkipsOnlyThatPairAndFailuresAreReported) {
  // Each double fails in one named call: two cannot be read and so cannot be matched, one matches
  // but refuses its removal, and the last works.
  addProxy("127.0.0.1", 8080)->failing = {"port"};
  addProxy("127.0.0.1", 8081)->failing = {"host"};
  addProxy("127.0.0.1", 8082)->failing = {"remove"};
  addProxy("127.0.0.1", 8083);
  const ProxyRemediation record{.followUpRemediations = {marker("a")}, .hosts = {"127.0.0.1"},
                                .ports = {8080, 8081, 8082, 8083}};
  // A proxy matched by two records is removed (and followed up) twice.
  const ProxyRemediation second{.followUpRemediations = {marker("b")}, .hosts = {"127.0.0.1"}, .ports = {8083}};
  // The second record names only port 8083, so that proxy is matched twice while the others meet
  // the first record alone.
  const auto followUps = pass({record, second});
  EXPECT_THAT(described(collator_),
              ElementsAre("24 Failure - Proxy host: 127.0.0.1 port: 8082 - Error: store locked",
                          "23 Success - Proxy host: 127.0.0.1 port: 8083",
                          "23 Success - Proxy host: 127.0.0.1 port: 8083"));
  // The proxy on 8082 hands on its "a" although its removal failed: follow-ups belong to the
  // match, not to the success of the action. Port 8083 adds "a" and "b", and the two unreadable
  // proxies add nothing.
  EXPECT_THAT(markers(followUps), ElementsAre("a", "a", "b"));

  collator_.statuses.clear();
  // Now the settings as a whole cannot be read. That is one general failure with code 1, unlike
  // the 24 for a failed removal, and the stage ends without follow-ups.
  hub_.networkAPI->fails = true;
  EXPECT_THAT(pass({record}), IsEmpty());
  EXPECT_THAT(described(collator_), ElementsAre("1 Failed to read proxy settings: corrupt store"));
}

// ---- services -----------------------------------------------------------

TEST_F(ExecutorTest, ServiceMatchesDecideTheActionsAndTheReport) {
  const auto evil = labelIs("com.evil.agent");
  // Each row gives the records, then the three results to compare: the reported lines, the actions
  // carried out and the follow-ups handed on.
  struct Row {
    const char* name;
    std::vector<ServiceRemediation> records;
    std::vector<std::string> statuses;
    std::vector<std::string> journal;
    std::vector<std::string> followUps;
  };
  // Four journal entries for five reported actions: deleting the bundle is not a call on the job
  // double, and the fifth step still reports success when no record asks for it.
  const std::vector<std::string> allSteps = {"killExecutable com.evil.agent", "removeExecutable com.evil.agent",
                                             "unload com.evil.agent", "removePlist com.evil.agent"};
  const auto fiveSuccesses = [](const std::string& name) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 5; ++i) lines.push_back("23 Success - " + name + " [" + std::to_string(i) + "/5]");
    return lines;
  };
  // clang-format off
  const Row rows[] = {
    {"no conditions match no job", {{.followUpRemediations = {marker("f")}}}, {}, {}, {}},
    {"one match", {{.conditions = {evil}, .followUpRemediations = {marker("f")}}},
     fiveSuccesses("Service: com.evil.agent"), allSteps, {"f"}},
    {"tags of remediable matches only",
     {{.tag = "a", .conditions = {evil}}, {.tag = "r", .reportOnly = true, .conditions = {evil}},
      {.conditions = {evil}}, {.tag = "q\"b", .conditions = {evil}}},
     fiveSuccesses("Service: com.evil.agent, tags: [\"a\", \"q\\\"b\"]"), allSteps, {}},
    {"unload-only keeps the executable",
     {{.conditions = {evil}}, {.unloadOnly = true, .conditions = {evil}}},
     fiveSuccesses("Service: com.evil.agent"),
     {"killExecutable com.evil.agent", "unload com.evil.agent", "removePlist com.evil.agent"}, {}},
    {"a report-only match's flags take no part",
     {{.conditions = {evil}}, {.reportOnly = true, .unloadOnly = true, .conditions = {evil}}},
     fiveSuccesses("Service: com.evil.agent"), allSteps, {}},
    {"report-only alone is reported, and its follow-ups handed on",
     {{.reportOnly = true, .conditions = {evil}, .followUpRemediations = {marker("f")}}},
     {"21 Service com.evil.agent"}, {"uploadMetadata com.evil.agent"}, {"f"}},
    {"conditions that fail", {{.conditions = {evil, labelIs("other")}}}, {}, {}, {}},
  };
  // clang-format on
  for (const auto& row : rows) {
    // Emptying the daemons is enough here, because addJob() lists a job as a daemon unless told
    // otherwise.
    journal_->clear();
    collator_.statuses.clear();
    hub_.servioAPI->daemons.clear();
    addJob("com.evil.agent");
    // A second job that none of the rows selects. It also gives the row without conditions
    // something it could wrongly match: for services no conditions means no match, whereas for
    // processes it means a match.
    addJob("com.example.clean");
    RemediationList records;
    for (const auto& record : row.records) records.push_back(record);
    const auto followUps = pass(records);
    // In the row about tags four records match, but the line names only "a" and q"b. The
    // report-only tag "r" and the untagged record are left out, and the quotation mark inside the
    // tag is written with a backslash.
    EXPECT_EQ(described(collator_), row.statuses) << row.name;
    EXPECT_EQ(*journal_, row.journal) << row.name;
    EXPECT_EQ(markers(followUps), row.followUps) << row.name;
  }
}

TEST_F(ExecutorTest, MatchCallbacksRunInOrderForEveryMatch) {
  addJob("com.evil.agent");
  std::vector<std::string> calls;
  // Makes a callback that logs its name with the job's label and returns two results of different
  // shape, a single record and a list, since callbacks may mix both.
  const auto callback = [&calls](const std::string& name) {
    return [&calls, name](const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) {
      calls.push_back(name + " " + job->label());
      return std::vector<AnyRemediationConvertible>{marker(name + "1"), RemediationList{marker(name + "2")}};
    };
  };
  ServiceRemediation remediable{.conditions = {labelIs("com.evil.agent")}, .followUpRemediations = {marker("f")}};
  remediable.onMatchCallbacks = {callback("a"), callback("b")};
  ServiceRemediation reportOnly{.reportOnly = true, .conditions = {labelIs("com.evil.agent")}};
  reportOnly.onMatchCallbacks = {callback("r")};

  // The report-only record comes first and has a callback too, so the test covers that such
  // matches run their callbacks and keep their place in record order.
  const auto followUps = pass({reportOnly, remediable});
  EXPECT_THAT(calls, ElementsAre("r com.evil.agent", "a com.evil.agent", "b com.evil.agent"));
  // Within one match the callbacks' results come first, in callback order and with the lists
  // flattened, and the declared follow-up "f" comes last.
  EXPECT_THAT(markers(followUps), ElementsAre("r1", "r2", "a1", "a2", "b1", "b2", "f"));
}

TEST_F(ExecutorTest, AFailedServiceActionDoesNotStopTheOthers) {
  // The first and third actions are refused, so each failure has later actions behind it that must
  // still be tried.
  addJob("com.evil.agent")->failing = {"killExecutable", "unload"};
  pass({ServiceRemediation{.conditions = {labelIs("com.evil.agent")}}});
  EXPECT_THAT(described(collator_),
              ElementsAre("24 Failure - Service: com.evil.agent [1/5] - Error: killExecutable refused",
                          "23 Success - Service: com.evil.agent [2/5]",
                          "24 Failure - Service: com.evil.agent [3/5] - Error: unload refused",
                          "23 Success - Service: com.evil.agent [4/5]", "23 Success - Service: com.evil.agent [5/5]"));
  // The double notes just the calls that went through, so the two refused ones are absent while
  // the statuses above still show all five steps.
  EXPECT_THAT(*journal_, ElementsAre("removeExecutable com.evil.agent", "removePlist com.evil.agent"));
}

TEST_F(ExecutorTest, JobListingsAreReportedWhenTheyFailAndTheOtherListingStillCounts) {
  // One job in each listing, so the line that is left shows which of the two was still read.
  addJob("com.evil.agent", nullptr, false);
  addJob("com.evil.daemon", nullptr, true);
  const RemediationList records = {
      ServiceRemediation{.reportOnly = true, .conditions = {labelIs("com.evil.agent")}},
      ServiceRemediation{.reportOnly = true, .conditions = {labelIs("com.evil.daemon")}}};

  // One listing fails at a time. Its failure is reported first and the jobs of the other are then
  // matched as usual, so a broken listing does not hide the rest.
  hub_.servioAPI->failing = {"agents"};
  pass(records);
  EXPECT_THAT(described(collator_),
              ElementsAre("1 Failed to list launch agents: cannot list agents", "21 Service com.evil.daemon"));

  collator_.statuses.clear();
  hub_.servioAPI->failing = {"daemons"};
  pass(records);
  EXPECT_THAT(described(collator_),
              ElementsAre("1 Failed to list launch daemons: cannot list daemons", "21 Service com.evil.agent"));
}

TEST_F(ExecutorTest, AUserRunListsTheAgentsOfItsLoginName) {
  // Looks up the login name for the effective user, whatever account runs the tests, so no name
  // has to be written down here.
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  const std::string login = account->pw_name;
  // Makes the hub answer as for an ordinary user, which sends the service stage to that user's own
  // agents.
  hub_.root = false;
  hub_.servioAPI->userAgents[login] = {std::make_shared<JournalJob>(journal_, "com.evil.agent")};
  addJob("com.evil.agent", nullptr, false);  // the machine-wide listing must not be asked

  pass({ServiceRemediation{.reportOnly = true, .conditions = {labelIs("com.evil.agent")}}});
  // Checks the name that was passed as well as the number of requests: the user's listing is asked
  // for exactly once.
  EXPECT_THAT(hub_.servioAPI->usersAsked, ElementsAre(login));
  EXPECT_THAT(described(collator_), ElementsAre("21 Service com.evil.agent"));

  collator_.statuses.clear();
  // The failure of this listing has a message of its own, different from the one for the
  // machine-wide agents.
  hub_.servioAPI->failing = {"user"};
  pass({ServiceRemediation{.reportOnly = true, .conditions = {labelIs("com.evil.agent")}}});
  EXPECT_THAT(described(collator_), ElementsAre("1 Failed to list the user's launch agents: cannot list user"));
}

// A bundle goes with the job that runs its main executable, or with a job
// that runs a helper inside it when the main executable meets the same
// conditions; a helper planted in another program's bundle takes only itself.
TEST_F(ExecutorTest, ABundleIsDeletedOnlyWithItsMainExecutableOrWhenThatMatchesToo) {
  const auto own = makeBundle("Evil.app", "Evil");
  // The main executable here is "Legit", which does not meet the condition on names that start
  // with "evil", so the planted helper does not give the bundle away.
  const auto legit = makeBundle("Legit.app", "Legit");
  vorne::apps::testing::writeText(legit / "Contents" / "Resources" / "evil-helper", "planted");
  // The job runs the helper, but the main executable "EvilSuite" meets the same name condition,
  // and that is what lets the bundle go.
  const auto suite = makeBundle("Suite.app", "EvilSuite");
  vorne::apps::testing::writeText(suite / "Contents" / "Resources" / "evil-suite-helper", "helper");
  // This job does run its bundle's main executable, yet its record does not ask for the bundle.
  // Only the executable should go.
  const auto other = makeBundle("Other.app", "Other");

  addJob("com.evil.own", entry(own / "Contents" / "Vorne" / "Evil"));
  addJob("com.evil.planted", entry(legit / "Contents" / "Resources" / "evil-helper"));
  addJob("com.evil.suite", entry(suite / "Contents" / "Resources" / "evil-suite-helper"));
  addJob("com.evil.plain", entry(other / "Contents" / "Vorne" / "Other"));
  addJob("com.evil.none");
  // The executable's name says "evil" (a job without one matches by label).
  const auto evilProgram = AnyServiceCondition(std::any(), [](const auto& job) {
    // Looking up the executable throws for a job without one, and the condition then falls back to
    // one fixed label. For any other job without an executable it is false, which marks it as a
    // condition about the executable and allows it to be tried on a bundle's main executable.
    try {
      return job->executable()->getName().starts_with("Evil") || job->executable()->getName().starts_with("evil");
    } catch (const std::exception&) {
      return job->label() == "com.evil.none";
    }
  });
  pass({ServiceRemediation{.deleteBundleToo = true, .conditions = {evilProgram}},
        ServiceRemediation{.conditions = {labelIs("com.evil.plain")}}});

  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(legit / "Contents" / "Resources" / "evil-helper"));
  EXPECT_TRUE(fs::exists(legit / "Contents" / "Vorne" / "Legit"));
  EXPECT_FALSE(fs::exists(suite));
  EXPECT_FALSE(fs::exists(other / "Contents" / "Vorne" / "Other"));
  // The property list is still there, so the bundle was not removed along with its main
  // executable.
  EXPECT_TRUE(fs::exists(other / "Contents" / "Info.plist"));
  const auto lines = described(collator_);
  // Five jobs with five lines each. The jobs are reported in the order they were added, so their
  // fifth steps, the bundle ones, stand at indexes 4, 9, 14, 19 and 24.
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[4], "23 Success - Service: com.evil.own [5/5]");
  // Leaving the bundle alone counts as success: the step found that it had no ground to delete it,
  // and nothing went wrong.
  EXPECT_EQ(lines[9], "23 Success - Service: com.evil.planted [5/5]");
  EXPECT_EQ(lines[14], "23 Success - Service: com.evil.suite [5/5]");
  EXPECT_EQ(lines[19], "23 Success - Service: com.evil.plain [5/5]");
  // Without an executable there is no way to find an enclosing bundle, and because a record asked
  // for it the step fails instead of passing quietly.
  EXPECT_EQ(lines[24], "24 Failure - Service: com.evil.none [5/5] - Error: No executable found!");
}

// ---- processes ----------------------------------------------------------

TEST_F(ExecutorTest, ProcessMatchesAreKilledReportedAndTheirExecutablesQueued) {
  // A real file on disk, since the process stage hands on the executable as a file record that has
  // to carry its path.
  const auto executable = VDPluginPath::makeEntry(fileURLForPath(write("evil", "x").string()))->asFile();
  struct Row {
    const char* name;
    std::vector<ProcessRemediation> records;
    std::vector<std::string> statuses;
    std::vector<std::string> journal;
    std::vector<std::string> followUps;
  };
  // clang-format off
  const Row rows[] = {
    {"no conditions match every process but the platform's", {{}},
     {"23 Success - Process: VDProcess[10:evil]", "23 Success - Process: VDProcess[12:other]"},
     {"kill 10", "kill 12"}, {}},
    {"platform binaries only when included", {{.includePlatform = true, .conditions = {nameIs("servio")}}},
     {"23 Success - Process: VDProcess[11:servio]"}, {"kill 11"}, {}},
    {"platform binaries never otherwise", {{.conditions = {nameIs("servio")}}}, {}, {}, {}},
    {"killed once for two records",
     {{.followUpRemediations = {marker("a")}, .conditions = {nameIs("evil")}},
      {.deleteExecutable = true, .followUpRemediations = {marker("b")}, .conditions = {nameIs("evil")}}},
     {"23 Success - Process: VDProcess[10:evil]"}, {"kill 10"}, {"a", "b", "file"}},
    {"report-only and remediable: both",
     {{.reportOnly = true, .conditions = {nameIs("evil")}}, {.conditions = {nameIs("evil")}}},
     {"21 ThreatDetected", "23 Success - Process: VDProcess[10:evil]"}, {"process event 10", "kill 10"}, {}},
    {"report-only is not killed; its follow-ups and executable go on",
     {{.reportOnly = true, .deleteExecutable = true, .followUpRemediations = {marker("a")},
       .conditions = {nameIs("evil")}}},
     {"21 ThreatDetected"}, {"process event 10"}, {"a", "file"}},
    {"an executable that cannot be had is passed over",
     {{.deleteExecutable = true, .conditions = {nameIs("other")}}},
     {"23 Success - Process: VDProcess[12:other]"}, {"kill 12"}, {}},
  };
  // clang-format on
  for (const auto& row : rows) {
    journal_->clear();
    collator_.statuses.clear();
    hub_.processAPI->processes.clear();
    // The three processes cover the cases in the rows: an ordinary one with an executable, a
    // platform one that needs includePlatform, and one whose executable cannot be had.
    addProcess(10, "evil", false, executable);
    addProcess(11, "servio", true, executable);
    addProcess(12, "other");
    RemediationList records;
    for (const auto& record : row.records) records.push_back(record);
    const auto followUps = pass(records);
    EXPECT_EQ(described(collator_), row.statuses) << row.name;
    EXPECT_EQ(*journal_, row.journal) << row.name;
    // The queued executable comes after the declared follow-ups. In the row with two records "a"
    // and "b" come from the records and "file" from the second one's deleteExecutable.
    EXPECT_EQ(markers(followUps), row.followUps) << row.name;
    // Checks the queued record itself: it points at the process's executable, has no conditions
    // and is not report-only, even when the process record was. The next pass would therefore
    // delete the file whatever it contains.
    for (const auto& record : followUps) {
      if (const auto* file = record.as<FileRemediation>()) {
        EXPECT_EQ(file->filepath->getPath(), executable->getPath()) << row.name;
        EXPECT_FALSE(file->reportOnly) << row.name;
        EXPECT_TRUE(file->conditions.empty()) << row.name;
      }
    }
  }
}

TEST_F(ExecutorTest, AProcessListThatCannotBeHadIsAFailure) {
  hub_.processAPI->fails = true;
  // A process record without conditions would match each listed process, so the empty result comes
  // from the failed listing and not from a lack of matches.
  EXPECT_THAT(pass({ProcessRemediation{}}), IsEmpty());
  EXPECT_THAT(described(collator_), ElementsAre("1 Failed to list processes"));
}

// ---- files --------------------------------------------------------------

TEST_F(ExecutorTest, FilesAreDeletedOnceAndReportedOnlyWhenKept) {
  const auto twice = entry(write("twice.bin", "x"));
  const auto both = entry(write("both.bin", "x"));
  const auto kept = entry(write("kept.bin", "x"));
  const auto unmatched = entry(write("clean.bin", "x"));
  // Never created, so its record has nothing to match and should leave neither a status nor a
  // follow-up.
  const auto missing = entry(dir_ / "missing.bin");
  // Gives each record a marker of its own, so the follow-ups show exactly which of the seven
  // records matched.
  const auto followed = [](const std::shared_ptr<VDPluginPathProtocol>& path, const std::string& name,
                           bool reportOnly = false, FileConditions conditions = {}) {
    return FileRemediation{.reportOnly = reportOnly, .followUpRemediations = {marker(name)},
                           .conditions = std::move(conditions), .filepath = path};
  };
  const auto followUps = pass({
      followed(twice, "t1"),
      followed(entry(dir_ / "twice.bin"), "t2"),  // another entry for the same file
      followed(both, "b1"),
      followed(both, "b2", true),
      followed(kept, "k", true),
      followed(unmatched, "u", false, {nameContains("evil")}),
      followed(missing, "m"),
  });

  // Two lines for seven records. The file named through two entries is deleted once, and the one
  // with a report-only record beside a normal one is deleted as well; the file that is merely kept
  // gets no line.
  EXPECT_THAT(described(collator_), ElementsAre("23 Success - File: " + twice->description(),
                                                "23 Success - File: " + both->description()));
  // Every match hands on its follow-ups, report-only ones too.
  EXPECT_THAT(markers(followUps), ElementsAre("t1", "t2", "b1", "b2", "k"));
  EXPECT_FALSE(fs::exists(dir_ / "twice.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "both.bin"));
  // Its only record was report-only, while clean.bin below survived because its condition failed.
  // The markers above tell these two cases apart.
  EXPECT_TRUE(fs::exists(dir_ / "kept.bin"));
  EXPECT_TRUE(fs::exists(dir_ / "clean.bin"));
}

TEST_F(ExecutorTest, AFileThatCannotBeDeletedIsAFailure) {
  // The file goes away between its match and its deletion.
  fs::create_directory(dir_ / "gone");
  const auto path = entry(write("gone/evil.bin", "x"));
  // The condition doubles as a hook: it runs after the path was found and before the deletion, so
  // removing the folder here makes the file vanish exactly in between.
  const FileRemediation record{.conditions = {AnyFileCondition(std::any(), [this](const auto&) {
                                 fs::remove_all(dir_ / "gone");
                                 return true;
                               })},
                               .filepath = path};
  pass({record});
  const auto lines = described(collator_);
  ASSERT_EQ(lines.size(), 1u);
  // Only the beginning is compared, because the text after "Error: " comes from the failing call
  // and may vary.
  EXPECT_THAT(lines[0], ::testing::StartsWith("24 Failure - File: " + path->description() + " - Error: "));
}

TEST_F(ExecutorTest, AnItemSwappedInAfterTheCheckIsNotDeleted) {
  // The checked file is replaced once its conditions held: by another file,
  // by a link to a file outside, and by the checked file's own rename away.
  fs::create_directory(dir_ / "outside");
  const auto outside = write("outside/victim", "victim");
  // A way to replace the item at a path, run from inside the condition so that it takes effect
  // after the check has begun and before the deletion.
  struct Swap {
    std::string name;
    std::function<void(const fs::path&)> swap;
  };
  const std::vector<Swap> swaps = {
      {"file", [](const fs::path& at) {
         fs::remove(at);
         std::ofstream(at) << "other";
       }},
      {"link", [&](const fs::path& at) {
         // Following this link would delete the file outside, so the test checks the link and its
         // victim separately.
         fs::remove(at);
         fs::create_symlink(outside, at);
       }},
      {"renamed", [](const fs::path& at) {
         // The checked file still exists, under another name, and a new one stands in its place.
         // Finding something at the path is thus not enough; it has to be the same file.
         fs::rename(at, fs::path(at).concat(".moved"));
         std::ofstream(at) << "other";
       }},
  };
  for (const auto& [name, swap] : swaps) {
    SCOPED_TRACE(name);
    collator_.statuses.clear();
    // The case name goes into the file name, so what one case leaves behind cannot meet the next.
    const auto at = write("swapped-" + name, "checked");
    const FileRemediation record{.conditions = {AnyFileCondition(std::any(), [&swap, at](const auto&) {
                                   swap(at);
                                   return true;
                                 })},
                                 .filepath = entry(at)};
    pass({record});
    const auto lines = described(collator_);
    ASSERT_EQ(lines.size(), 1u);
    // The deletion is refused and reported, not skipped in silence, and this text separates the
    // refusal from other failures.
    EXPECT_THAT(lines[0], ::testing::HasSubstr("File mismatch"));
    // Asks about the item itself, so in the link case it is the swapped-in link that must still be
    // there.
    EXPECT_TRUE(fs::exists(fs::symlink_status(at)));
  }
  EXPECT_TRUE(fs::exists(outside));
}

// ---- app extensions -----------------------------------------------------

// Every extension point's records are listed; only extension bundles are
// deleted, and each once. A record that names its application's folder as
// its bundle is only reported.
TEST_F(ExecutorTest, ExtensionsOfEveryPointAreMatchedAndOnlyExtensionBundlesAreRemoved) {
  const auto app = vorne::apps::testing::makeApplication(dir_ / "Reader.app", "com.example.reader");
  const auto evil = vorne::apps::testing::makeExtension(app, "Evil.appex", "com.evil.ext", kLorwynExtensionPoint);
  const auto other = vorne::apps::testing::makeExtension(app, "Other.appex", "com.evil.other", "com.example.share");
  const auto kept = vorne::apps::testing::makeExtension(app, "Kept.appex", "com.example.kept", kLorwynExtensionPoint);
  // An extension record whose bundle is the whole application. Its identifier matches, so what
  // protects the application is the check on the kind of bundle.
  const VDRegisteredPlugin posing{"com.evil.posing", entry(app)};
  hub_.registry->byPoint[kLorwynExtensionPoint] = {{"com.evil.ext", entry(evil)}, {"com.example.kept", entry(kept)}};
  // Kept under a second extension point, so these two are found only if the stage goes beyond the
  // usual one.
  hub_.registry->byPoint["com.example.share"] = {{"com.evil.other", entry(other)}, posing};

  // Matches three of the four records by prefix, among them the extension that the first record
  // names exactly, which is therefore matched twice.
  const auto evilOnes = AnyLorwynAppExtensionCondition(std::any(), [](const auto& extension) {
    return extension->bundleIdentifier.starts_with("com.evil.");
  });
  const auto followUps = pass({
      LorwynAppExtensionRemediation{.followUpRemediations = {marker("a")}, .conditions = {identifierIs("com.evil.ext")}},
      LorwynAppExtensionRemediation{.followUpRemediations = {marker("b")}, .conditions = {evilOnes}},
  });
  // Compared without regard to order, since the extensions come from two points and the test does
  // not depend on which is listed first.
  EXPECT_THAT(described(collator_),
              ::testing::UnorderedElementsAre("23 Success - Lorwyn App Extension: " + entry(evil)->description(),
                                              "23 Success - Lorwyn App Extension: " + entry(other)->description(),
                                              "21 App Extension: " + describe(posing)));
  // The first record matches one extension and the second three, which gives one "a" and three
  // "b". The application posing as an extension hands on its follow-up although it was only
  // reported.
  EXPECT_THAT(markers(followUps), ::testing::UnorderedElementsAre("a", "b", "b", "b"));
  EXPECT_FALSE(fs::exists(evil));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(app / "Contents" / "Info.plist"));
}

TEST_F(ExecutorTest, ReportOnlyExtensionsAreReportedAsBundles) {
  const auto app = vorne::apps::testing::makeApplication(dir_ / "Reader.app", "com.example.reader");
  const auto seen = vorne::apps::testing::makeExtension(app, "Seen.appex", "com.evil.seen", kLorwynExtensionPoint);
  // Named like an extension but an empty folder, so it cannot be described as a bundle when the
  // stage tries to report it.
  fs::create_directory(dir_ / "NoBundle.appex");
  const VDRegisteredPlugin seenPlugin{"com.evil.seen", entry(seen)};
  const VDRegisteredPlugin noBundle{"com.evil.nobundle", entry(dir_ / "NoBundle.appex")};
  // The first extension is listed twice, as a registry may do, to separate the number of matches
  // from the number of reports.
  hub_.registry->byPoint[kLorwynExtensionPoint] = {seenPlugin, seenPlugin, noBundle};

  // No conditions, so each listed record matches, the repeated one included.
  const auto followUps = pass({LorwynAppExtensionRemediation{.reportOnly = true, .followUpRemediations = {marker("r")}}});
  // Every match hands on its follow-ups; each extension is reported once.
  EXPECT_THAT(markers(followUps), ElementsAre("r", "r", "r"));
  const auto lines = described(collator_);
  // Three matches but two lines: one for the extension listed twice and one for the folder that is
  // no bundle. Failing to report that one is itself a status and does not undo its match.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "21 App Extension: " + describe(seenPlugin));
  EXPECT_THAT(lines[1], ::testing::StartsWith("1 Failed to report on " + describe(noBundle) + ": "));
  EXPECT_TRUE(fs::exists(seen));

}

}  // namespace
}  // namespace valdrin::dsl
