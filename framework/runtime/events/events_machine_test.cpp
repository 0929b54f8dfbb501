// The events in a Vorne machine, end to end: the hub installs them behind the
// file and process APIs, they reach the machine's analytics sink, and their
// notifications reach the installed endpoint-security library. Built for a
// current machine (EVENTS_MACHINE_CURRENT) and for Vorne 12.7.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/files/path/plugin_path.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/runtime/behavior/behavior_event.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/process/process.h"
#include "platform/analytics/analytics.h"
#include "platform/analytics/reader.h"
#include "platform/endpointsecurity/endpoint_security.h"
#include "platform/provenanceattr/provenance_attribute.h"
#include "platform/xattr/xattr.h"

// POSIX leaves it to the program to declare this; the provenance tool is started with the test's
// own environment.
extern char** environ;

namespace valdrin {
namespace {

using ::testing::ElementsAre;
using testing::TemporaryTree;

// Gives no events when the sink's file does not exist yet. Otherwise the whole file is read, so a
// test that compares the full list needs a sink that starts out empty.
std::vector<vorne::json::Json> sentEvents() {
  if (!std::filesystem::exists(vorne::analytics::kAnalyticsPath)) return {};
  return vorne::analytics::readEvents(vorne::analytics::kAnalyticsPath).events;
}

std::vector<std::string> namesOf(const std::vector<vorne::json::Json>& events) {
  std::vector<std::string> names;
  for (const auto& event : events) names.push_back(event["name"].get<std::string>());
  return names;
}

// Reads one JSON object per line. A missing file gives an empty list, as getline() fails at once
// on a stream that did not open. The build for the older machine does not call it, hence
// maybe_unused.
[[maybe_unused]] std::vector<vorne::json::Json> notifications() {
  std::vector<vorne::json::Json> lines;
  std::ifstream in(vorne::endpointsecurity::kEndpointSecuritySinkPath);
  for (std::string line; std::getline(in, line);) lines.push_back(vorne::json::Json::parse(line));
  return lines;
}

// Runs the provenance tool and waits for it. The result is its exit status, or -1 if it could not
// be started or was ended by a signal, so a caller has just to compare with 0.
int addProvenance(const std::string& identifier, const std::string& url = "file:///Applications/Installer.app/") {
  std::vector<std::string> arguments{VORNE_PROVENANCE_TOOL, "add",        identifier, url, "com.example.setup",
                                     "EXAMPLE123",           "com.example.setup.installer",
                                     "aabbccddeeff00112233445566778899aabbccdd"};
  std::vector<char*> argv;
  // These pointers lead into the strings of `arguments`, which must stay unchanged until the
  // spawn; the list has to end in a null pointer.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Links a file to an added provenance entry through an extended attribute: index 77 here goes with
// identifier "77" in addProvenance(). It returns void because ASSERT_EQ can be used only in such
// functions, and a failure leaves this helper, not the test that called it.
void recordProvenance(const std::string& path, std::uint64_t index) {
  const auto record = vorne::provenanceattr::encode({vorne::provenanceattr::kCurrentVersion, 0, index});
  ASSERT_EQ(vorne::xattr::setxattr(path, vorne::provenanceattr::kAttributeName, record.data(), record.size(), 0, 0), 0);
}

// A downloaded file with a provenance record, removed through the file API.
std::string removeDownloadedFile(TemporaryTree& tree) {
  // The contents matter: the SHA-256 expected by the removal test is that of "hello".
  const auto file = tree.file("evil.bin", "hello");
  EXPECT_EQ(addProvenance("77"), 0);
  // Has to come before the removal, since the attribute sits on the file and goes with it.
  recordProvenance(file, 77);
  VDAPI();  // the hub installs the events behind the file and process APIs
  VDPluginPath::makeEntry(fileURLForPath(file))->deleteItem();
  EXPECT_FALSE(std::filesystem::exists(file));
  return file;
}

#if defined(EVENTS_MACHINE_CURRENT)

TEST(EventsMachine, ARemovalSendsItsProvenanceAndPathEventsAndTheRemediatedNotification) {
  TemporaryTree tree{"/Users/avery"};
  const auto file = removeDownloadedFile(tree);

  const auto events = sentEvents();
  // The order is part of the check: the provenance event comes ahead of the path event.
  ASSERT_THAT(namesOf(events), ElementsAre("com.orvel.korvath.file-provenance-info", "com.orvel.korvath.path"));
  EXPECT_EQ(events[0]["payload"]["provenance_bundleid"], "com.example.setup");
  // The file URL given to the tool comes back as a plain path, without its scheme and trailing
  // slash.
  EXPECT_EQ(events[0]["payload"]["provenance_filename"], "/Applications/Installer.app");
  EXPECT_EQ(events[0]["payload"]["file_sha256"], "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  const auto& path = events[1]["payload"];
  // The home folder's name is masked in the event: /Users/avery/x is sent as /Users/USER/x.
  EXPECT_EQ(path["filesystem_path"], "/Users/USER" + file.substr(std::string("/Users/avery").size()));
  EXPECT_EQ(path["event_type"], "path_delete");
  EXPECT_EQ(path["status_code"], "Success");
  EXPECT_EQ(events[1]["types"]["file_size"], "signed");
  EXPECT_EQ(events[1]["uid"], 0);

  const auto lines = notifications();
  // Two events but one notification: the provenance event adds none.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event"], "malware_remediated");
  EXPECT_EQ(lines[0]["action"], "path_delete");
  EXPECT_EQ(lines[0]["success"], true);
  EXPECT_EQ(lines[0]["result"], "Success");
  // Unlike the event, the notification carries the path unmasked.
  EXPECT_EQ(lines[0]["path"], file);
  // Nothing in this test names the malware, so the fallback text is expected.
  EXPECT_EQ(lines[0]["malware_identifier"], "Unknown malware id");
}

TEST(EventsMachine, AKillSendsItsTerminateEventAfterItsExecutablesPathEvent) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // The hub is made after the fork, so the child has no copy of it, and before the kill, so that
  // the reporters are in place when kill() looks for them.
  VDAPI();
  VDProcess(child).kill();
  ::waitpid(child, nullptr, 0);

  const auto events = sentEvents();
  ASSERT_THAT(namesOf(events), ElementsAre("com.orvel.korvath.path", "com.orvel.korvath.process"));
  EXPECT_EQ(events[1]["payload"]["process_action"], "terminate");
  EXPECT_EQ(events[1]["payload"]["action_status"], "success");
  // Both events are about the same executable and must write its path in the same form.
  EXPECT_EQ(events[1]["payload"]["process_executable_path"], events[0]["payload"]["filesystem_path"]);

  const auto lines = notifications();
  ASSERT_EQ(lines.size(), 2u);
  // The path event about the executable counts as a detection; the kill that follows is the
  // remediation.
  EXPECT_EQ(lines[0]["event"], "malware_detected");
  EXPECT_EQ(lines[1]["event"], "malware_remediated");
  EXPECT_EQ(lines[1]["action"], "terminate");
  EXPECT_EQ(lines[1]["success"], true);
  EXPECT_EQ(lines[1]["result"], "Success");
}

// Reported before anything made the hub (as a host that only submits
// events): the report makes it, and the offender's provenance gives the
// five provenance entries with the producing program's hash.
TEST(EventsMachine, AReportedBehaviourCarriesTheOffendersProvenance) {
  TemporaryTree tree{"/Users/avery"};
  const auto offender = tree.file("Offender", "x");
  const auto producer = tree.file("Installer", "hello");
  // The URL names a real file this time, so that the producing program can be hashed.
  ASSERT_EQ(addProvenance("78", "file://" + producer), 0);
  recordProvenance(offender, 78);
  // The two processes get different values, such as cd01 and cd02, so that mixing them up can be
  // noticed.
  const VDProcessMetadata responsible(vorne::FileURL("/bin/sh"), "cd02", "com.example.sh", "", "ab12", false);
  BehaviorEvent("persistence.launch-agent", std::chrono::system_clock::now(), 7,
                VDProcessMetadata(vorne::FileURL(offender), "cd01", "com.example.offender", "TEAM1", "", true),
                responsible)
      .report();

  const auto events = sentEvents();
  ASSERT_THAT(namesOf(events), ElementsAre("com.orvel.korvath.behavioral-detection"));
  const auto& payload = events[0]["payload"];
  EXPECT_EQ(payload["behavior"], "persistence.launch-agent");
  // This value, the signing identifier and the team come from the fixed arguments in
  // addProvenance().
  EXPECT_EQ(payload["provenance_cdhash"], "aabbccddeeff00112233445566778899aabbccdd");
  EXPECT_EQ(payload["provenance_filename"], "/Users/USER" + producer.substr(std::string("/Users/avery").size()));
  // The hash of the producer's "hello". The offender holds "x", so hashing the wrong file would
  // give another value.
  EXPECT_EQ(payload["provenance_sha256"], "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(payload["provenance_signingid"], "com.example.setup.installer");
  EXPECT_EQ(payload["provenance_teamid"], "EXAMPLE123");
  // Neither the bundle identifier nor an offender hash.
  EXPECT_FALSE(payload.contains("provenance_bundleid"));
  // The exact count also catches an unexpected entry that no check above names.
  EXPECT_EQ(payload.size(), 18u);
}

#else

// The file carries the same provenance record as in the removal test for the current machine, but
// below 13.3 the factory returns null before it looks at the entry, which leaves the path event
// alone.
TEST(EventsMachine, BeforeVorne13ARemovalIsSentWithoutProvenanceOrNotification) {
  TemporaryTree tree{"/Users/avery"};
  removeDownloadedFile(tree);
  const auto events = sentEvents();
  ASSERT_THAT(namesOf(events), ElementsAre("com.orvel.korvath.path"));
  EXPECT_EQ(events[0]["payload"]["event_type"], "path_delete");
  // A missing sink file shows that no notification was written at all.
  EXPECT_FALSE(std::filesystem::exists(vorne::endpointsecurity::kEndpointSecuritySinkPath));
}

#endif

}  // namespace
}  // namespace valdrin
