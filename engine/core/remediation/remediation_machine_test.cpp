// The generic removals in a Vorne machine under the built servio: as root
// (files, folders, flags, planted links, "~" as root's home, jobs in the
// system domain and in another user's domain) and as the console user avery
// (uid 501). One machine for the whole case.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "engine/core/family/malware_family.h"
#include "engine/core/logging/engine_log.h"
#include "engine/core/remediation/remediation.h"
#include "engine/core/testing/scripted_family.h"
#include "platform/facts/accounts.h"
#include "platform/fileflags/file_flags.h"
#include "platform/posix/unique_fd.h"
#include "tests/support/console_user_child.h"
#include "platform/servio/testing/machine_servio.h"

namespace valdrin::engine {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using testing::CapturedReport;
using testing::CycleCapture;
namespace fs = std::filesystem;
namespace servio = vorne::servio::testing;

constexpr uid_t kAvery = 501;
constexpr gid_t kStaff = 20;
constexpr const char* kFamily = "UVQ.Test.A";

void writeText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the mode changes. A mode without write permission therefore cannot get in the way of the
  // writing.
  std::ofstream(path, std::ios::trunc) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void setFlags(const std::string& path, std::uint32_t flags) {
  const vorne::UniqueFd fd(vorne::fileflags::openForFlags(AT_FDCWD, path.c_str()));
  ASSERT_TRUE(fd) << path;
  ASSERT_EQ(vorne::fileflags::setFlags(fd.get(), flags), 0) << path;
}

// Goes through addPath, so the list keeps its order and needsRemediation is set by the first
// non-empty path; without that flag the engine would pass the removal over.
template <typename Removal>
std::shared_ptr<Removal> removalOf(const std::vector<std::string>& paths) {
  auto removal = std::make_shared<Removal>(kFamily);
  for (const auto& path : paths) removal->addPath(path);
  return removal;
}

std::string asAvery(const std::function<std::string()>& work) { return valdrin::testing::answerAsConsoleUser(work); }

// Flattens a whole run into one string, since a string is what the work given to asAvery must
// return. The action pairs come first and the reports after them, each group in its own order.
std::string describe(const std::vector<ActionRecord>& pairs, const std::vector<CapturedReport>& reports) {
  std::ostringstream text;
  for (const auto& [path, action] : pairs) text << path << " => " << action << "\n";
  for (const auto& report : reports) text << "report " << report.fileName << " " << report.eventStatus << "\n";
  return text.str();
}

// Everything happens in one machine, so order matters: the plists are written before servio
// starts, the root pass runs first, and avery's agent must outlive it because the user's pass at
// the end unloads it.
TEST(RemediationMachine, RemovesFilesAndJobsAsRootAndAsAUser) {
  const uid_t blair = vorne::userNamed("blair").value().uid;
  // Jobs the removals meet: a daemon, avery's agent (loaded by servio for
  // the console user) and blair's agent, loaded in blair's domain below.
  const std::string daemon = "/Library/LaunchDaemons/com.test.remed.daemon.plist";
  servio::writeJob(daemon, servio::job("com.test.remed.daemon", {"/bin/sleep", "1000"},
                                       {{"RunAtLoad", vorne::Value(true)}}));
  const std::string averyAgent = "/Users/avery/Library/LaunchAgents/com.test.remed.avery.plist";
  servio::writeJob(averyAgent, servio::job("com.test.remed.avery", {"/bin/sleep", "1000"},
                                           {{"RunAtLoad", vorne::Value(true)}}));
  const std::string blairAgent = "/Users/blair/Library/LaunchAgents/com.test.remed.blair.plist";
  servio::writeJob(blairAgent, servio::job("com.test.remed.blair", {"/bin/sleep", "1000"},
                                           {{"RunAtLoad", vorne::Value(true)}}));
  // Outside every job folder: servio never loaded it, so its unload fails.
  const std::string notLoaded = "/Library/Jobs/com.test.remed.idle.plist";
  servio::writeJob(notLoaded, servio::job("com.test.remed.idle", {"/bin/sleep", "1000"}));
  // A job plist that is a link to a system job.
  const std::string systemJob = "/System/Library/LaunchDaemons/com.test.remed.system.plist";
  servio::writeJob(systemJob, servio::job("com.test.remed.system", {"/bin/sleep", "1000"}));
  // Deleting this path must take away the link alone; systemJob is checked further down to be
  // still a regular file.
  const std::string linkedJob = "/Library/LaunchDaemons/com.test.remed.linked.plist";
  ASSERT_EQ(::symlink(systemJob.c_str(), linkedJob.c_str()), 0);

  // The control tool has to be in place before the load command below, which calls it by this
  // path.
  servio::installProgram(SERVIOCTL_PROGRAM, "/usr/bin/servioctl");
  servio::RunningServio running(SERVIO_PROGRAM);
  ASSERT_TRUE(servio::eventually([] { return servio::systemJobRunning("com.test.remed.daemon"); }));
  ASSERT_TRUE(servio::eventually([] { return servio::userJobRunning(kAvery, "com.test.remed.avery"); }));
  // Blair is not the console user, so the agent is put into blair's domain by hand. The root pass
  // can then show that the domain is taken from the path "/Users/blair/..." and not from whoever
  // is at the console.
  ASSERT_EQ(std::system(("/usr/bin/servioctl asuser " + std::to_string(blair) + " load -w " + blairAgent).c_str()), 0);
  ASSERT_TRUE(servio::eventually([&] { return servio::userJobRunning(blair, "com.test.remed.blair"); }));

  // Files to delete, and what must outlive the removals.
  writeText("/Library/Test/file", "x");
  writeText("/Library/Test/folder/inner/a", "a");
  writeText("/Library/Kept/precious", "kept");
  // A deletion of the folder that followed this link would empty /Library/Kept.
  fs::create_directory_symlink("/Library/Kept", "/Library/Test/folder/inner/link");
  writeText("/Library/Test/locked", "x");
  // Both immutable flags are set, the user's and the system's, so a plain unlink would be refused;
  // the "Delete" expected below needs them out of the way first.
  setFlags("/Library/Test/locked", vorne::fileflags::UF_IMMUTABLE | vorne::fileflags::SF_IMMUTABLE);
  fs::create_directories("/Users/avery/Library");
  fs::create_directory_symlink("/Library/Kept", "/Users/avery/Library/planted");
  // lchown changes the owner of the link itself, where chown would follow it and hand
  // /Library/Kept to avery. The link is now one that the user could have planted to lead a root
  // run out of the home folder.
  ASSERT_EQ(::lchown("/Users/avery/Library/planted", kAvery, kStaff), 0);
  writeText("/var/root/Library/Test/payload", "x");

  setRunningAsRoot(true);
  {
    CycleCapture capture;
    // One path for each way a deletion can go: a plain file, a folder with a link inside, a locked
    // file, a path with nothing there, a path that runs through avery's planted link, and a "~"
    // path that means root's home in this pass.
    const auto files = removalOf<FileRemoval>({"/Library/Test/file", "/Library/Test/folder", "/Library/Test/locked",
                                               "/Library/Test/vanished", "/Users/avery/Library/planted/precious",
                                               "~/Library/Test/payload"});
    const auto agents = removalOf<AgentRemoval>({daemon, notLoaded, blairAgent, linkedJob});
    const auto log = removalOf<FileLog>({"~/Library/Test/logged"});
    // AgentRemoval unloads all four jobs before it deletes the first, hence four unload pairs and
    // then four "Delete" pairs. `files` is named twice but appears once, because its first run
    // clears needsRemediation. A FileRemoval records the path as it was given
    // ("~/Library/Test/payload"), while a FileLog records it with the home filled in
    // ("/var/root/Library/Test/logged").
    EXPECT_THAT(capture.run({agents, files, files, log}),
                ElementsAre(Pair(daemon, "Unload"), Pair(notLoaded, "Unload failed"), Pair(blairAgent, "Unload"),
                            Pair(linkedJob, "Unload failed"), Pair(daemon, "Delete"), Pair(notLoaded, "Delete"),
                            Pair(blairAgent, "Delete"), Pair(linkedJob, "Delete"),
                            Pair("/Library/Test/file", "Delete"), Pair("/Library/Test/folder", "Delete"),
                            Pair("/Library/Test/locked", "Delete"), Pair("/Library/Test/vanished", "Delete failed"),
                            Pair("/Users/avery/Library/planted/precious", "Delete failed"),
                            Pair("~/Library/Test/payload", "Delete"),
                            Pair("/var/root/Library/Test/logged", "Log")));
    EXPECT_FALSE(servio::systemJobLoaded("com.test.remed.daemon"));
    EXPECT_FALSE(servio::userJobLoaded(blair, "com.test.remed.blair"));
    // Avery's agent was in no list of this pass; still running, it shows that unloading blair's
    // job left the console user's domain alone.
    EXPECT_TRUE(servio::userJobRunning(kAvery, "com.test.remed.avery"));
    for (const auto* gone : {"/Library/Test/file", "/Library/Test/folder", "/Library/Test/locked",
                             "/var/root/Library/Test/payload"}) {
      // symlink_status looks at the path itself, so even a link whose target is gone would count
      // as still there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(linkedJob)));
    EXPECT_TRUE(fs::is_regular_file(systemJob));
    // "kept" is 4 bytes. Two links led here, the one inside the deleted folder and the planted
    // one, and neither may have been followed.
    EXPECT_EQ(fs::file_size("/Library/Kept/precious"), 4u);

    // One record per entry of each report; a vanished path has none.
    std::vector<std::pair<std::string, std::string>> statuses;
    for (const auto& report : capture.reports()) {
      EXPECT_EQ(report.eventType, "file_removal");
      EXPECT_EQ(report.malwareFamily, kFamily);
      statuses.emplace_back(report.fileName, report.eventStatus);
    }
    EXPECT_THAT(statuses, Contains(Pair("/var/root/Library/Test/payload", "succeeded")));
    EXPECT_THAT(statuses, Contains(Pair("/Library/Test/locked", "succeeded")));
    EXPECT_THAT(statuses, Contains(Pair("/Library/Test/folder/inner/a", "succeeded")));
    EXPECT_THAT(statuses, Contains(Pair(daemon, "succeeded")));
    // A file in a user's home is reported as "~/..." even by a root run, while root's own payload
    // above keeps its full path. The status is "failed" and not "file_not_found": going through
    // the planted link is refused, not taken for a missing file.
    EXPECT_THAT(statuses, Contains(Pair("~/Library/planted/precious", "failed")));
    // The wildcard rules out a report with any status, "file_not_found" included.
    EXPECT_THAT(statuses, Not(Contains(Pair("/Library/Test/vanished", ::testing::_))));
  }
  {
    // A "~" entry of the root pass is root's home; the user's entry is not taken.
    writeText("/var/root/Library/Test/entry", "x");
    FileAndAgentFamily family(true);
    family.fileList() = {FileEntry("~/Library/Test/entry", true), FileEntry("/Users/avery/Library", false)};
    const auto answer = family.primaryCheck();
    // Stops here unless there is exactly one removal, since front() of an empty list would be
    // undefined.
    ASSERT_EQ(answer.size(), 1u);
    // The cast to a reference throws if the family answers with another kind of remediation. The
    // path is already expanded at this point, unlike the "~" path handed to FileRemoval directly
    // above.
    EXPECT_EQ(dynamic_cast<const FileRemoval&>(*answer.front()).filePathList(),
              std::vector<std::string>{"/var/root/Library/Test/entry"});
  }

  // As avery: "~" is avery's home, the report names it "~/...", and avery's
  // agent is unloaded from avery's own domain.
  writeText("/Users/avery/Library/Test/payload", "x");
  // Deleting a file takes write permission on its folder, so avery is given the folder as well as
  // the file.
  ASSERT_EQ(::chown("/Users/avery/Library/Test", kAvery, kStaff), 0);
  ASSERT_EQ(::chown("/Users/avery/Library/Test/payload", kAvery, kStaff), 0);
  const std::string userRun = asAvery([&] {
    // With this off, agentUserDomain returns nothing at once, and the control tool picks the
    // domain from the user it runs as.
    setRunningAsRoot(false);
    CycleCapture capture;
    const auto pairs = capture.run({removalOf<AgentRemoval>({averyAgent}),
                                    removalOf<FileRemoval>({"~/Library/Test/payload"}),
                                    removalOf<FileLog>({"~/Library/Test/logged"})});
    return describe(pairs, capture.reports());
  });
  // The pairs follow the order of the list: unload and delete of the agent, then the payload, then
  // the log entry. Only the two deletions have reports; a FileLog submits none.
  EXPECT_EQ(userRun, averyAgent + " => Unload\n" + averyAgent + " => Delete\n" +
                         "~/Library/Test/payload => Delete\n/Users/avery/Library/Test/logged => Log\n"
                         "report ~/Library/LaunchAgents/com.test.remed.avery.plist succeeded\n"
                         "report ~/Library/Test/payload succeeded\n");
  // Asked outside the user's run, so the answer comes from servio's own state and not from the
  // recorded "Unload".
  EXPECT_FALSE(servio::userJobLoaded(kAvery, "com.test.remed.avery"));
  EXPECT_FALSE(fs::exists("/Users/avery/Library/Test/payload"));
}

}  // namespace
}  // namespace valdrin::engine
