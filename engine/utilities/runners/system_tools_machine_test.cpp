// The Servio control call under the built servio, the console-user question
// and the account deletion through the directory-service tool, each in a
// Vorne machine. The tools are copied to where the machine keeps them, so the
// cases run the programs of this build.

#include <dirent.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>
#include <string>

#include "engine/utilities/runners/system_tools.h"
#include "platform/facts/console_user.h"
#include "platform/messagetracer/testing.h"
#include "platform/servio/testing/machine_servio.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::IsEmpty;
using FileSystemUtils::ServioCtl;
using vorne::servio::testing::eventually;
using vorne::servio::testing::systemJobLoaded;

constexpr const char* kErrors = "com.orvel.znkv3.error";
constexpr const char* kErrorKey = "com.orvel.message.error";

// Whether a child of this process has ended without being reaped.
bool hasZombieChild() {
  // Scans the status file of each entry in /proc. Entries that are not processes have no such
  // file, so the stream does not open and the inner loop reads nothing.
  DIR* proc = ::opendir("/proc");
  bool found = false;
  for (dirent* entry; proc && (entry = ::readdir(proc)) != nullptr && !found;) {
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    std::string line;
    bool zombie = false;
    while (std::getline(status, line)) {
      if (line.rfind("State:", 0) == 0) zombie = line.find('Z') != std::string::npos;
      // The kernel writes State before PPid, so the zombie flag is already known when the parent
      // is compared. The text after the five characters of "PPid:" starts with a tab, which stoi
      // skips.
      if (line.rfind("PPid:", 0) == 0) found = zombie && std::stoi(line.substr(5)) == ::getpid();
    }
  }
  if (proc) ::closedir(proc);
  return found;
}

// The calls build on each other: the job is unloaded, a second unload must then fail, and a load
// brings it back for kill, disable and enable. The job sleeps for 1000 seconds so that it does not
// end by itself during the test.
TEST(ServioctlCall, UnloadsALoadedJobAndFailsWithTheToolsMessageOtherwise) {
  const std::string plist = "/Library/LaunchDaemons/com.test.daemon.plist";
  vorne::servio::testing::writeJob(plist, vorne::servio::testing::job("com.test.daemon", {"/bin/sleep", "1000"},
                                                                     {{"RunAtLoad", vorne::Value(true)}}));
  vorne::servio::testing::installProgram(SERVIOCTL_PROGRAM, "/usr/bin/servioctl");
  vorne::servio::testing::RunningServio servio(SERVIO_PROGRAM);
  // Starting is asynchronous, so the state is polled. The test stops here on failure, as the
  // unload below means nothing without a loaded job.
  ASSERT_TRUE(eventually([] { return systemJobLoaded("com.test.daemon"); }));
  vorne::messagetracer::testing::CapturedRecords tracer;

  EXPECT_TRUE(FileSystemUtils::servioctl(plist, ServioCtl::unload));
  EXPECT_FALSE(systemJobLoaded("com.test.daemon"));
  // Not loaded now: the tool complains on standard error and exits 1.
  EXPECT_FALSE(FileSystemUtils::servioctl(plist, ServioCtl::unload));

  // Load is not waited for, yet its process is reaped.
  EXPECT_TRUE(FileSystemUtils::servioctl(plist, ServioCtl::load));
  EXPECT_TRUE(eventually([] { return systemJobLoaded("com.test.daemon"); }));
  EXPECT_FALSE(hasZombieChild());
  // The exit status of a load does not count, so this false comes from the tool's complaint on
  // standard error.
  EXPECT_FALSE(FileSystemUtils::servioctl("/Library/LaunchDaemons/missing.plist", ServioCtl::load));
  EXPECT_TRUE(FileSystemUtils::servioctl(plist, ServioCtl::kill));
  EXPECT_TRUE(FileSystemUtils::servioctl(plist, ServioCtl::disable));
  EXPECT_TRUE(FileSystemUtils::servioctl(plist, ServioCtl::enable));
  // The failed calls above leave no line either: a complaint from the tool only gives false, and
  // only a tool that cannot be started is logged.
  EXPECT_THAT(tracer.values(kErrors, kErrorKey), IsEmpty());
}

// Covers three states: no record, a record with a name, and a record whose name is empty, which
// counts as nobody. Each temporary stream replaces the file and closes at the end of its
// statement, so the record is complete before the question is asked.
TEST(ConsoleUser, IsLoggedInWhenTheRecordNamesAUser) {
  ::unlink(vorne::kConsoleUserPath);
  EXPECT_FALSE(FileSystemUtils::isConsoleUserLoggedIn());
  std::ofstream(vorne::kConsoleUserPath) << vorne::writeXmlPropertyList(vorne::Dictionary{{"Name", "user"}});
  EXPECT_TRUE(FileSystemUtils::isConsoleUserLoggedIn());
  std::ofstream(vorne::kConsoleUserPath) << vorne::writeXmlPropertyList(vorne::Dictionary{{"Name", ""}});
  EXPECT_FALSE(FileSystemUtils::isConsoleUserLoggedIn());
}

// Gives an empty string when the file cannot be opened.
std::string contentOf(const std::string& path) {
  std::ifstream file(path);
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

void append(const std::string& path, const std::string& line) { std::ofstream(path, std::ios::app) << line << "\n"; }

// The refusals run first and must leave all three account files as they were; only then are the
// two accounts really deleted. The third field of each passwd line is the user id that the request
// has to match.
TEST(AccountDeletion, DeletesOnlyAServiceAccountOfTheGivenId) {
  vorne::servio::testing::installProgram(NELK_PROGRAM, "/usr/bin/nelk");
  append("/etc/passwd", "_svc:x:401:20:Service:/var/empty:/usr/sbin/nologin");
  append("/etc/shadow", "_svc:*:19000:0:99999:7:::");
  append("/etc/passwd", "_high:x:499:20:Service:/var/empty:/usr/sbin/nologin");
  const std::string accounts[] = {"/etc/passwd", "/etc/shadow", "/etc/group"};
  // Taken after the accounts are added, so the comparison below covers them too.
  std::vector<std::string> before;
  for (const auto& path : accounts) before.push_back(contentOf(path));
  vorne::messagetracer::testing::CapturedRecords tracer;

  const std::string withoutAccount = "Unable to change account without a username and uid";
  const std::string normalRange = "Unable to modify accounts in the normal user range.";
  const std::string unsafe = "Unable to change the root account or an account with an unsafe username";
  const std::string missing = "Account does not exist as expected";
  // The ids 500 and 501 are refused as normal users, so 499 is the highest that may pass. The name
  // with a NUL is built with an explicit length of 5, since a plain literal would stop before the
  // NUL and become the valid "_svc". A wrong id for an existing account is refused without a line.
  const struct {
    std::string name;
    int uid;
    std::string logged;  // "" for nothing
  } refused[] = {
      {"", 401, withoutAccount},      {"_svc", -1, withoutAccount}, {"root", 0, unsafe},
      {"../admin", 401, unsafe},      {"a/b", 401, unsafe},         {"x\n", 401, unsafe},
      {std::string("_svc\0", 5), 401, unsafe},                      {"-x", 401, unsafe},
      {"..", 401, unsafe},            {"user", 501, normalRange},   {"_svc", 500, normalRange},
      {"_svc", 402, ""},  // the read says 401
      {"_nobody", 401, missing},
  };
  // Grows with the cases, so a refusal that should be silent is shown to add nothing.
  std::vector<std::string> expected;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.uid));
    EXPECT_FALSE(FileSystemUtils::deleteUserAccount(c.name, c.uid));
    if (!c.logged.empty()) expected.push_back(c.logged);
    EXPECT_EQ(tracer.values(kErrors, kErrorKey), expected);
  }
  for (std::size_t i = 0; i < std::size(accounts); ++i) EXPECT_EQ(contentOf(accounts[i]), before[i]) << accounts[i];

  // 499 is below the normal range: it goes ahead.
  EXPECT_TRUE(FileSystemUtils::deleteUserAccount("_high", 499));
  EXPECT_TRUE(FileSystemUtils::deleteUserAccount("_svc", 401));
  // The root line must still be there: the deletion takes out one account and does not empty the
  // file.
  const std::string passwd = contentOf("/etc/passwd");
  EXPECT_EQ(passwd.find("_svc"), std::string::npos);
  EXPECT_NE(passwd.find("root:x:0:0:"), std::string::npos);
  EXPECT_EQ(contentOf("/etc/shadow").find("_svc"), std::string::npos);
  // Gone: a second deletion finds nothing.
  EXPECT_FALSE(FileSystemUtils::deleteUserAccount("_svc", 401));
}

}  // namespace
}  // namespace valdrin::engine
