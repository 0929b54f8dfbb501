// Runs inside the Vorne sandbox (add_vorne_test): every case gets its own
// fresh machine, so the cases may write system folders, add users and kill
// processes freely.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Reads the file to its end whatever size it reports, which /proc files need. A file that cannot
// be opened yields an empty string, so a missing file shows up as a failed comparison in the
// caller.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // A failed ASSERT leaves only this helper, not the case that called it, so the case goes on to
  // its own checks.
  ASSERT_TRUE(out.good()) << path;
}

const char* const kJobPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "  <key>Label</key>\n  <string>com.example.sandbox.job</string>\n"
    "  <key>ProgramArguments</key>\n  <array><string>/bin/sleep</string><string>60</string></array>\n"
    "</dict>\n</plist>\n";

// Returns the child's pid, or -1 when fork fails, so callers check for a value above 0. The caller
// owns the child and has to kill and reap it.
pid_t startSleeper(const char* seconds) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", seconds, static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit keeps the child from returning into the test and from
    // running exit handlers copied from the parent.
    _exit(127);
  }
  return pid;
}

int processCount() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Only all-digit names are processes: "42" counts, "self" does not. The test's own process is
    // included.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++count;
  }
  return count;
}

}  // namespace

TEST(VorneMachine, HasTheVorneLayout) {
  for (const char* folder :
       {"/System/Library/CoreServices", "/Library/LaunchAgents", "/Library/LaunchDaemons",
        "/Library/Application Support", "/Library/Preferences", "/Library/Caches", "/Applications",
        "/Users/Shared", "/var/root", "/var/protected", "/Users/avery/Library/LaunchAgents",
        "/Users/avery/Library/Application Support", "/Users/avery/.Trash"}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
  // Both spellings reach the same folders.
  for (const char* folder : {"var", "tmp", "etc"}) {
    // Compares the files the paths resolve to, not their text, so a link from one spelling to the
    // other passes.
    EXPECT_TRUE(fs::equivalent(fs::path("/private") / folder, fs::path("/") / folder)) << folder;
  }
  struct stat home {};
  ASSERT_EQ(stat("/Users/avery", &home), 0);
  EXPECT_EQ(home.st_uid, 501u);
  EXPECT_EQ(home.st_gid, 20u);
  EXPECT_EQ(geteuid(), 0u);
}

TEST(VorneMachine, JobPlistsCanBeCreatedAndRemoved) {
  const fs::path daemon = "/Library/LaunchDaemons/com.example.sandbox.job.plist";
  const fs::path agent = "/Users/avery/Library/LaunchAgents/com.example.sandbox.job.plist";
  writeFile(daemon, kJobPlist);
  writeFile(agent, kJobPlist);
  ASSERT_EQ(chown(agent.c_str(), 501, 20), 0);
  EXPECT_EQ(readFile(daemon), kJobPlist);
  EXPECT_EQ(readFile(agent), kJobPlist);
  EXPECT_TRUE(fs::remove(daemon));
  EXPECT_FALSE(fs::exists(daemon));
}

TEST(VorneMachine, UsersCanBeAdded) {
  // system() gives 0 only if the shell ran and useradd exited with 0. The -m option makes the home
  // folder checked below.
  ASSERT_EQ(std::system("useradd -u 777 -g staff -d /Users/newcomer -m -s /bin/bash newcomer"), 0);
  const passwd* entry = getpwnam("newcomer");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->pw_uid, 777u);
  EXPECT_STREQ(entry->pw_dir, "/Users/newcomer");
  EXPECT_TRUE(fs::is_directory("/Users/newcomer"));
}

TEST(VorneMachine, ProcessesCanBeStartedAndKilled) {
  const pid_t sleeper = startSleeper("60");
  ASSERT_GT(sleeper, 0);
  // No race here: from fork until waitpid the child keeps its /proc entry, even if it has already
  // ended.
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(sleeper)));
  ASSERT_EQ(kill(sleeper, SIGKILL), 0);
  int status = 0;
  // Blocks until the killed child is reaped, which also fills in the status decoded below.
  ASSERT_EQ(waitpid(sleeper, &status, 0), sleeper);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(VorneMachine, SeesOnlyItsOwnProcesses) {
  // Process 1 is the sandbox itself; the host's processes are not there to be killed.
  EXPECT_NE(readFile("/proc/1/cmdline").find("vorne-sandbox"), std::string::npos);
  EXPECT_LT(processCount(), 10);
}

TEST(VorneMachine, LoopbackIsUp) {
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero from the initialisation, so the kernel picks a free one. getsockname
  // then writes it into the same address for connect.
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The connection completes in the listen queue without an accept, so one thread can play both
  // ends.
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(client);
  close(server);
}

TEST(VorneMachine, SeesTheInstalledBuild) {
  // Installed by this folder's own install rule at an absolute destination.
  EXPECT_EQ(readFile("/Library/Orvel/VorneSandboxProbe/installed.txt"), "installed into the machine\n");
}

// Two cases that leave traces in their machines; run in parallel (ctest -j),
// neither may see the other's files or processes.
class MachinesAreSeparate : public testing::TestWithParam<const char*> {};

TEST_P(MachinesAreSeparate, NoTraceOfTheOtherMachine) {
  // Held as a string so that == compares characters, not pointers.
  const std::string mine = GetParam();
  const std::string other = mine == "first" ? "second" : "first";
  writeFile("/var/protected/machine-" + mine, mine);
  const pid_t sleeper = startSleeper(mine == "first" ? "61" : "62");
  ASSERT_GT(sleeper, 0);
  // The file and the sleeper are already in place. The pause keeps them there long enough for the
  // other case, run in parallel, to overlap with this one.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists("/var/protected/machine-" + other));
  EXPECT_FALSE(fs::exists("/etc/hosts.touched-by-" + other));
  EXPECT_LT(processCount(), 10);
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
}

// Yields two cases, numbered 0 for "first" and 1 for "second", which can be run as separate
// processes.
INSTANTIATE_TEST_SUITE_P(Both, MachinesAreSeparate, testing::Values("first", "second"));
