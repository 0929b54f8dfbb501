// servio as the machine's service manager: loading the folders, refusing bad
// job files, restarting, removing, peer checks, and servioctl.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "platform/qrel/testing/echo_service.h"
#include "platform/servio/servio_client.h"
#include "platform/servio/supervisor.h"
#include "platform/servio/testing/machine_servio.h"
#include "platform/values/plist_io.h"

namespace vorne::servio {
namespace {

using testing::systemJobLoaded;
using testing::userJobLoaded;
using testing::userJobRunning;
using testing::eventually;
using testing::installProgram;
using testing::job;
using testing::RunningServio;
using testing::writeFile;
using testing::writeJob;

const std::string kDaemons = "/Library/LaunchDaemons";
const std::string kUserAgents = "/Users/avery/Library/LaunchAgents";

std::optional<std::int64_t> pidOf(ServioClient& client, Domain domain, const std::string& label) {
  const auto record = client.copyJob(domain, label);
  if (!record) return std::nullopt;
  const auto found = record->find("PID");
  if (found == record->end()) return std::nullopt;
  return found->second.asInt64();
}

// The labels of this test's own jobs (the installed system's jobs may be loaded too).
std::vector<std::string> labels(const std::optional<Array>& jobs) {
  std::vector<std::string> names;
  if (!jobs) return names;
  for (const auto& value : *jobs) {
    const auto& label = *value.find("Label")->asString();
    if (label.rfind("com.test.", 0) == 0) names.push_back(label);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> servioLines() {
  std::vector<std::string> lines;
  try {
    log::ReadOptions options;
    options.subsystem = "com.orvel.servio";
    for (const auto& entry : log::readEntries(log::kSystemLogPath, options).entries) lines.push_back(entry.message);
  } catch (const std::exception&) {
  }
  return lines;
}

std::size_t linesContaining(const std::string& text) {
  const auto lines = servioLines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// Runs a program as the given uid (0: root), returning (status, stderr).
std::pair<int, std::string> runAs(uid_t uid, std::vector<std::string> arguments, std::string* out = nullptr) {
  int errorPipe[2];
  int outPipe[2];
  if (::pipe(errorPipe) != 0 || ::pipe(outPipe) != 0) return {-1, "pipe"};
  // Built before the fork: the child may not allocate.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(errorPipe[1], STDERR_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    if (uid != 0 && (::setgid(20) != 0 || ::setuid(uid) != 0)) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(errorPipe[1]);
  ::close(outPipe[1]);
  const auto drain = [](int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
  };
  auto output = drain(outPipe[0]);
  auto error = drain(errorPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = std::move(output);
  return {status, std::move(error)};
}

// Runs a body as the user 501 in a child forked when the object is made and
// let go by run(). Made before this process starts a thread (each case runs
// in a process of its own), so the child's own Qrel calls have a working
// pool of threads; the body's result is the child's exit status.
class AsUser {
 public:
  explicit AsUser(std::function<int()> body) {
    if (::pipe(go_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(go_[1]);
      char byte = 0;
      if (::read(go_[0], &byte, 1) != 1) ::_exit(125);
      if (::setgid(20) != 0 || ::setuid(501) != 0) ::_exit(126);
      ::_exit(body());
    }
    ::close(go_[0]);
  }
  ~AsUser() {
    if (child_ > 0 && !ran_) {
      ::close(go_[1]);
      ::waitpid(child_, nullptr, 0);
    }
  }
  AsUser(const AsUser&) = delete;
  AsUser& operator=(const AsUser&) = delete;

  int run() {
    ran_ = true;
    if (child_ <= 0 || ::write(go_[1], "g", 1) != 1) return -1;
    ::close(go_[1]);
    int status = 0;
    ::waitpid(child_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int go_[2] = {-1, -1};
  pid_t child_ = -1;
  bool ran_ = false;
};

TEST(ServioMachine, LoadsGoodJobsAndRefusesEachBadFileWithOneLine) {
  writeJob(kDaemons + "/good.plist", job("com.test.good", {"/bin/sleep", "1000"}, {{"RunAtLoad", Value(true)}}));
  writeJob(kDaemons + "/idle.plist", job("com.test.idle", {"/bin/sleep", "1000"}, {{"Unknown", Value("kept")}}));
  writeFile(kDaemons + "/array.plist", writeXmlPropertyList(Value(Array{Value("x")})));
  writeJob(kDaemons + "/nolabel.plist", Dictionary{{"ProgramArguments", Value(Array{Value("/bin/true")})}});
  writeJob(kDaemons + "/empty.plist", Dictionary{{"Label", Value("com.test.empty")}, {"ProgramArguments", Value(Array{})}});
  writeJob(kDaemons + "/missing.plist", job("com.test.missing", {"/no/such/program"}));
  writeJob(kDaemons + "/relative.plist", Dictionary{{"Label", Value("com.test.relative")}, {"Program", Value("sleep")}});
  writeFile(kDaemons + "/garbage.plist", std::string("bplist00\xff\x01\x02garbage", 17));
  writeFile(kDaemons + "/huge.plist", std::string(10 << 20, ' '));
  writeJob(kDaemons + "/writable.plist", job("com.test.writable", {"/bin/sleep", "1"}));
  ::chmod((kDaemons + "/writable.plist").c_str(), 0666);
  // A link in the console user's agents into another user's home.
  writeJob("/Users/Shared/other.plist", job("com.test.other", {"/bin/sleep", "1000"}));
  std::filesystem::create_directories(kUserAgents);
  std::filesystem::create_symlink("/Users/Shared/other.plist", kUserAgents + "/linked.plist");

  RunningServio servio(SERVIO_PROGRAM);
  ServioClient client;
  EXPECT_EQ(labels(client.copyAllJobs(Domain::System)), (std::vector<std::string>{"com.test.good", "com.test.idle"}));
  ASSERT_TRUE(eventually([&] { return pidOf(client, Domain::System, "com.test.good").has_value(); }));
  EXPECT_FALSE(pidOf(client, Domain::System, "com.test.idle"));
  EXPECT_EQ(*client.copyJob(Domain::System, "com.test.idle")->at("Unknown").asString(), "kept");
  for (const auto* file : {"array", "nolabel", "empty", "missing", "relative", "garbage", "huge", "writable"}) {
    EXPECT_EQ(linesContaining(kDaemons + "/" + file + ".plist"), 1u) << file;
  }
  EXPECT_EQ(linesContaining(kUserAgents + "/linked.plist: a symbolic link"), 1u);
  EXPECT_TRUE(servio.running());
}

TEST(ServioMachine, RestartsAKilledKeptAliveJobAndDoesNotSpinOnOneThatEndsAtOnce) {
  writeJob(kDaemons + "/kept.plist", job("com.test.kept", {"/bin/sleep", "1000"}, {{"KeepAlive", Value(true)}}));
  writeJob(kDaemons + "/quick.plist",
           job("com.test.quick", {"/bin/sh", "-c", "echo x >> /var/root/quick-starts"}, {{"KeepAlive", Value(true)}}));
  RunningServio servio(SERVIO_PROGRAM);
  ServioClient client;
  ASSERT_TRUE(eventually([&] { return pidOf(client, Domain::System, "com.test.kept").has_value(); }));
  const auto first = *pidOf(client, Domain::System, "com.test.kept");
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] {
    const auto now = pidOf(client, Domain::System, "com.test.kept");
    return now && *now != first;
  }));
  EXPECT_GE(linesContaining("Restarting com.test.kept in"), 1u);
  const auto record = client.copyJob(Domain::System, "com.test.kept");
  EXPECT_EQ(record->at("LastExitStatus").asInt64(), SIGKILL);

  // Starts at 0, 1 and 3 seconds: the delay doubles while the job keeps ending at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  std::ifstream starts("/var/root/quick-starts");
  const auto count = std::count(std::istreambuf_iterator<char>(starts), std::istreambuf_iterator<char>(), '\n');
  EXPECT_GE(count, 2);
  EXPECT_LE(count, 4);
}

TEST(ServioMachine, RemovingStopsTheJobAndASecondRemovalIsNotLoaded) {
  // The job ignores SIGTERM, so only the SIGKILL after the grace period ends it.
  writeJob(kDaemons + "/stubborn.plist",
           job("com.test.stubborn", {"/bin/sh", "-c", "trap '' TERM; touch /var/root/trapped; while :; do sleep 1; done"},
               {{"RunAtLoad", Value(true)}}));
  RunningServio servio(SERVIO_PROGRAM);
  ServioClient client;
  ASSERT_TRUE(eventually([&] { return pidOf(client, Domain::System, "com.test.stubborn").has_value(); }));
  const auto pid = static_cast<pid_t>(*pidOf(client, Domain::System, "com.test.stubborn"));
  ASSERT_TRUE(eventually([] { return std::filesystem::exists("/var/root/trapped"); }));
  EXPECT_TRUE(client.remove(Domain::System, "com.test.stubborn").done());
  EXPECT_FALSE(client.copyJob(Domain::System, "com.test.stubborn"));
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, std::chrono::milliseconds(15000)));
  EXPECT_GE(linesContaining("com.test.stubborn (pid " + std::to_string(pid) + ") did not end in time"), 1u);
  const auto again = client.remove(Domain::System, "com.test.stubborn");
  EXPECT_EQ(again.code, OutcomeCode::NotLoaded);
  EXPECT_EQ(removeOutcome(again).kind, RemoveOutcome::Kind::NotLoaded);
}

TEST(ServioMachine, RunsAgentsAsTheConsoleUserWithTheJobsEnvironment) {
  writeJob("/Library/LaunchAgents/agent.plist",
           job("com.test.agent", {"/bin/sh", "-c", "id -u > /tmp/agent-uid; echo \"$GREETING $SERVIO_JOB_DESCRIPTION\" > /tmp/agent-env; sleep 1000"},
               {{"RunAtLoad", Value(true)}, {"EnvironmentVariables", Value(Dictionary{{"GREETING", Value("hello")}})}}));
  RunningServio servio(SERVIO_PROGRAM);
  ASSERT_TRUE(eventually([] {
    std::ifstream file("/tmp/agent-env");
    std::string line;
    return std::getline(file, line) && !line.empty();
  }));
  std::ifstream uid("/tmp/agent-uid");
  std::string text;
  std::getline(uid, text);
  EXPECT_EQ(text, "501");
  std::ifstream environment("/tmp/agent-env");
  std::getline(environment, text);
  EXPECT_EQ(text, "hello /Library/LaunchAgents/agent.plist");
  // The agent is in the user's domain, not the system's.
  EXPECT_FALSE(systemJobLoaded("com.test.agent"));
  EXPECT_TRUE(userJobLoaded(501, "com.test.agent"));
  EXPECT_TRUE(userJobRunning(501, "com.test.agent"));
  EXPECT_FALSE(userJobLoaded(502, "com.test.agent"));
}

TEST(ServioMachine, OnlyRootChangesTheSystemDomainAndAUserOnlyItsOwn) {
  writeJob(kDaemons + "/daemon.plist", job("com.test.daemon", {"/bin/sleep", "1000"}, {{"RunAtLoad", Value(true)}}));
  RunningServio servio(SERVIO_PROGRAM);
  const std::string tool = SERVIOCTL_PROGRAM;

  // A user: unload of a daemon's plist goes to its own domain, where it is not loaded.
  auto [status, error] = runAs(501, {tool, "unload", kDaemons + "/daemon.plist"});
  EXPECT_NE(status, 0);
  EXPECT_NE(error.find("not loaded"), std::string::npos) << error;
  ServioClient client;
  EXPECT_TRUE(client.copyJob(Domain::System, "com.test.daemon"));

  // A user's load goes to its own domain, seen by the user alone.
  writeJob("/Users/Shared/mine.plist", job("com.test.mine", {"/bin/sleep", "1000"}));
  ::chown("/Users/Shared/mine.plist", 501, 20);
  std::tie(status, error) = runAs(501, {tool, "load", "/Users/Shared/mine.plist"});
  EXPECT_EQ(status, 0) << error;
  EXPECT_EQ(error, "");
  std::string listing;
  std::tie(status, error) = runAs(501, {tool, "list"}, &listing);
  EXPECT_NE(listing.find("com.test.mine"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("com.test.daemon"), std::string::npos) << listing;
  client.setUserDomain(502);
  EXPECT_FALSE(client.copyJob(Domain::User, "com.test.mine"));
}

// A user: refused in another user's domain, and bounded in its own.
int userChecks() {
  ServioClient other;
  other.setUserDomain(502);
  if (other.copyAllJobs(Domain::User)) return 1;
  if (other.remove(Domain::User, "com.test.any").code != OutcomeCode::Denied) return 2;
  if (other.load(Domain::User, "/Users/Shared/x.plist", job("com.test.any", {"/bin/sleep", "1"})).code !=
      OutcomeCode::Denied) {
    return 3;
  }
  // Up to the bound (the installed agents count too), and not one more.
  ServioClient own;
  const auto loaded = own.copyAllJobs(Domain::User);
  if (!loaded) return 4;
  for (auto held = loaded->size(); held < kMaximumJobsPerUserDomain; ++held) {
    const auto label = "com.test.many." + std::to_string(held);
    if (!own.load(Domain::User, "/Users/Shared/" + label + ".plist", job(label, {"/bin/sleep", "1"})).done()) {
      return 5;
    }
  }
  const auto refused = own.load(Domain::User, "/Users/Shared/more.plist", job("com.test.more", {"/bin/sleep", "1"}));
  if (refused.code != OutcomeCode::Failed || refused.text.find("already holds") == std::string::npos) return 6;
  return 0;
}

TEST(ServioMachine, IntervalsUserDomainsTheirBoundAndNoLoadDuringShutdown) {
  AsUser asUser(userChecks);
  writeJob(kDaemons + "/interval.plist",
           job("com.test.interval", {"/bin/sh", "-c", "echo x >> /var/root/interval-starts"},
               {{"StartInterval", Value(std::int64_t{1})}}));
  // Keeps shutdown going for the grace period: it ignores SIGTERM.
  writeJob(kDaemons + "/stubborn.plist",
           job("com.test.stubborn", {"/bin/sh", "-c", "trap '' TERM; while :; do sleep 1; done"},
               {{"RunAtLoad", Value(true)}}));
  writeJob("/Users/Shared/late.plist",
           job("com.test.late", {"/bin/sh", "-c", "touch /tmp/late-started; sleep 1000"}, {{"RunAtLoad", Value(true)}}));
  ::chown("/Users/Shared/late.plist", 501, 20);
  RunningServio servio(SERVIO_PROGRAM);

  // A second after load, and again a second after each start.
  const auto starts = [] {
    std::ifstream file("/var/root/interval-starts");
    return std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n');
  };
  EXPECT_TRUE(eventually([&] { return starts() >= 3; }));

  EXPECT_EQ(asUser.run(), 0);
  EXPECT_EQ(linesContaining("user/501 already holds " + std::to_string(kMaximumJobsPerUserDomain) + " jobs"), 1u);

  ServioClient client;
  ASSERT_TRUE(eventually([&] { return pidOf(client, Domain::System, "com.test.stubborn").has_value(); }));
  ASSERT_EQ(::kill(servio.pid(), SIGTERM), 0);
  ASSERT_TRUE(eventually([] { return linesContaining("Shutting down: stopping every job") == 1; }));
  const auto [status, error] = runAs(501, {SERVIOCTL_PROGRAM, "load", "/Users/Shared/late.plist"});
  EXPECT_NE(status, 0);
  EXPECT_NE(error.find("shutting down"), std::string::npos) << error;
  servio.stop();
  EXPECT_FALSE(std::filesystem::exists("/tmp/late-started")) << "a job loaded during shutdown outlived servio";
}

// A user floods its own overrides: refused past the bounds, and nothing of
// it reaches the system domain's. A program in a folder closed to the user
// is "cannot be read", whether it exists or not.
int userOverrideChecks() {
  ServioClient own;
  for (int i = 0; i < 12; ++i) {
    const auto refused = own.setEnabled(Domain::User, std::string(100000, static_cast<char>('a' + i)), false);
    if (refused.code != OutcomeCode::Failed || refused.text.find("longer than") == std::string::npos) return 1;
  }
  for (std::size_t i = 0; i < kMaximumDisabledLabelsPerDomain; ++i) {
    if (!own.setEnabled(Domain::User, "com.test.off." + std::to_string(i), false).done()) return 2;
  }
  const auto refused = own.setEnabled(Domain::User, "com.test.one.more", false);
  if (refused.code != OutcomeCode::Failed || refused.text.find("already disables") == std::string::npos) return 3;
  for (const auto* program : {"/var/root/secret-program", "/var/root/no-such-program"}) {
    const auto loaded = own.load(Domain::User, "/Users/Shared/probe.plist", job("com.test.probe", {program}));
    if (loaded.done() || loaded.text.find(std::string(program) + " cannot be read") == std::string::npos) return 4;
  }
  return 0;
}

TEST(ServioMachine, ServioctlIsSilentOnSuccessAndSaysWhyOnFailure) {
  AsUser asUser(userOverrideChecks);
  writeJob(kDaemons + "/daemon.plist", job("com.test.daemon", {"/bin/sleep", "1000"}, {{"RunAtLoad", Value(true)}}));
  installProgram("/bin/true", "/var/root/secret-program");
  // unload -w makes servio's folder, parents included, when they are missing.
  std::filesystem::remove_all("/var/db");
  std::optional<RunningServio> servio(std::in_place, SERVIO_PROGRAM);
  const std::string tool = SERVIOCTL_PROGRAM;
  ServioClient client;
  ASSERT_TRUE(eventually([&] { return pidOf(client, Domain::System, "com.test.daemon").has_value(); }));

  std::string out;
  auto [status, error] = runAs(0, {tool, "list"}, &out);
  EXPECT_EQ(error, "");
  EXPECT_NE(out.find(std::to_string(*pidOf(client, Domain::System, "com.test.daemon")) + "\t-\tcom.test.daemon"),
            std::string::npos)
      << out;
  std::tie(status, error) = runAs(0, {tool, "print", "com.test.daemon"}, &out);
  EXPECT_EQ(error, "");
  EXPECT_NE(out.find("<string>com.test.daemon</string>"), std::string::npos);

  // unload -w: gone, and disabled so that a load without -w is refused.
  std::tie(status, error) = runAs(0, {tool, "unload", "-w", kDaemons + "/daemon.plist"});
  EXPECT_EQ(error, "");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(client.copyJob(Domain::System, "com.test.daemon"));
  EXPECT_TRUE(std::filesystem::exists("/var/db/servio/overrides.plist"));
  std::tie(status, error) = runAs(0, {tool, "load", kDaemons + "/daemon.plist"});
  EXPECT_NE(error.find("disabled"), std::string::npos) << error;

  // The user's flood, then its file made corrupt: at the next start the
  // system domain's daemon is still disabled.
  EXPECT_EQ(asUser.run(), 0);
  struct stat own {};
  ASSERT_EQ(::stat("/var/db/servio/overrides-501.plist", &own), 0);
  EXPECT_EQ(own.st_uid, 501u);
  servio.reset();
  writeFile("/var/db/servio/overrides-501.plist", std::string(2 << 20, '<'));
  // An earlier servio kept every domain's labels in the system's file.
  writeFile("/var/db/servio/overrides.plist",
            writeXmlPropertyList(Value(Dictionary{{"system", Value(Array{Value("com.test.daemon")})},
                                                  {"502", Value(Array{Value("com.test.legacy")})}})));
  servio.emplace(SERVIO_PROGRAM);
  EXPECT_EQ(linesContaining("Ignoring the overrides of user/501"), 1u);
  EXPECT_FALSE(client.copyJob(Domain::System, "com.test.daemon")) << "the system domain's override was lost";
  std::tie(status, error) = runAs(0, {tool, "load", kDaemons + "/daemon.plist"});
  EXPECT_NE(error.find("disabled"), std::string::npos) << error;
  ASSERT_EQ(::stat("/var/db/servio/overrides-502.plist", &own), 0);
  EXPECT_EQ(own.st_uid, 502u);
  std::ifstream moved("/var/db/servio/overrides-502.plist");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(moved), {}).find("<string>com.test.legacy</string>"),
            std::string::npos);
  std::tie(status, error) = runAs(0, {tool, "load", "-w", kDaemons + "/daemon.plist"});
  EXPECT_EQ(error, "");
  EXPECT_TRUE(client.copyJob(Domain::System, "com.test.daemon"));
  std::tie(status, error) = runAs(0, {tool, "kill", "com.test.daemon"});
  EXPECT_EQ(error, "");

  struct Failure {
    std::vector<std::string> arguments;
    std::string says;
  };
  writeFile("/var/root/broken.plist", "not a plist at all");
  const std::vector<Failure> failures = {
      {{"unload", "/var/root/none.plist"}, "No such file"},
      {{"unload", "/var/root/broken.plist"}, "not a property list"},
      {{"print", "com.test.none"}, "not loaded"},
      {{"kill", "com.test.none"}, "not loaded"},
      {{"frobnicate"}, "usage"},
  };
  for (const auto& failure : failures) {
    std::vector<std::string> arguments = {tool};
    arguments.insert(arguments.end(), failure.arguments.begin(), failure.arguments.end());
    std::tie(status, error) = runAs(0, arguments);
    EXPECT_NE(status, 0) << failure.arguments[0];
    EXPECT_NE(error.find(failure.says), std::string::npos) << error;
  }
}

TEST(ServioMachine, AClientThatCallsBeforeTheServiceListensIsAnsweredInEitherDomain) {
  // Both jobs offer the echo name and listen only two seconds after they start:
  // the daemon in the system namespace, the console user's agent in that
  // user's own. servio holds both names from before it starts any job.
  const std::string peer = QREL_TEST_PEER;
  const std::string echo = qrel::testing::kEchoServiceName;
  const auto slowService = [&](const std::string& label, const std::string& log) {
    return job(label, {"/bin/sh", "-c", "sleep 2; exec " + peer + " serve /var/run/qrel/system /var/run/qrel/users " + log},
               {{"QrelServices", Value(Dictionary{{echo, Value(true)}})}});
  };
  writeJob(kDaemons + "/echo.plist", slowService("com.test.echo", "/var/root/echo.log"));
  writeJob("/Library/LaunchAgents/echo.plist", slowService("com.test.echo.agent", "/tmp/echo-agent.log"));
  RunningServio servio(SERVIO_PROGRAM);

  std::string out;
  auto [status, error] = runAs(0, {peer, "call", "/var/run/qrel/system", "/var/run/qrel/users", "/var/root/call.log"});
  EXPECT_EQ(status, 0) << error;
  std::tie(status, error) = runAs(501, {peer, "call", "/var/run/qrel/system", "/var/run/qrel/users", "/tmp/call-501.log"});
  EXPECT_EQ(status, 0) << error;

  // The user's name and its folder are the user's own, closed to others.
  struct stat info {};
  ASSERT_EQ(::lstat(("/var/run/qrel/users/501/" + echo).c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_uid, 501u);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat("/var/run/qrel/users/501", &info), 0);
  EXPECT_EQ(info.st_uid, 501u);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A killed service is started again on the same socket: a client calling
  // meanwhile waits for it instead of finding no service.
  ServioClient client;
  ASSERT_TRUE(eventually([&] { return pidOf(client, Domain::System, "com.test.echo").has_value(); }));
  ASSERT_EQ(::kill(static_cast<pid_t>(*pidOf(client, Domain::System, "com.test.echo")), SIGKILL), 0);
  std::tie(status, error) = runAs(0, {peer, "call", "/var/run/qrel/system", "/var/run/qrel/users", "/var/root/call.log"});
  EXPECT_EQ(status, 0) << error;

  // Removing the job removes its name.
  EXPECT_TRUE(client.remove(Domain::System, "com.test.echo").done());
  EXPECT_FALSE(std::filesystem::exists("/var/run/qrel/system/" + echo));
}

TEST(ServioMachine, AJobWhoseServiceNameIsTakenOrInvalidIsRefused) {
  writeJob(kDaemons + "/first.plist", job("com.test.first", {"/bin/sleep", "1000"},
                                          {{"QrelServices", Value(Dictionary{{"com.test.shared", Value(true)}})}}));
  writeJob(kDaemons + "/second.plist", job("com.test.second", {"/bin/sleep", "1000"},
                                           {{"QrelServices", Value(Dictionary{{"com.test.shared", Value(true)}})}}));
  writeJob(kDaemons + "/bad.plist", job("com.test.bad", {"/bin/sleep", "1000"},
                                        {{"QrelServices", Value(Dictionary{{"../escape", Value(true)}})}}));
  RunningServio servio(SERVIO_PROGRAM);
  ServioClient client;
  // The folder is read in name order: the first job gets the name.
  EXPECT_EQ(labels(client.copyAllJobs(Domain::System)), (std::vector<std::string>{"com.test.first"}));
  EXPECT_EQ(linesContaining(kDaemons + "/second.plist: cannot serve com.test.shared"), 1u);
  EXPECT_EQ(linesContaining(kDaemons + "/bad.plist: QrelServices: bad service name"), 1u);
}

TEST(ServioMachine, RootUnloadsAUsersOwnAgentByItsPlist) {
  const auto plist = kUserAgents + "/com.test.useragent.plist";
  writeJob(plist, job("com.test.useragent", {"/bin/sleep", "1000"}, {{"RunAtLoad", Value(true)}}));
  ::chown(plist.c_str(), 501, 20);
  RunningServio servio(SERVIO_PROGRAM);
  ServioClient client;
  client.setUserDomain(501);
  ASSERT_TRUE(eventually([&] { return pidOf(client, Domain::User, "com.test.useragent").has_value(); }));
  auto [status, error] = runAs(0, {SERVIOCTL_PROGRAM, "unload", "-w", plist});
  EXPECT_EQ(error, "");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(client.copyJob(Domain::User, "com.test.useragent"));
  // Loading it again as root would run the user's file: only as that user, in that user's domain.
  std::tie(status, error) = runAs(0, {SERVIOCTL_PROGRAM, "load", "-w", plist});
  EXPECT_EQ(error, "");
  EXPECT_TRUE(client.copyJob(Domain::User, "com.test.useragent"));
  EXPECT_FALSE(ServioClient().copyJob(Domain::System, "com.test.useragent"));
}

}  // namespace
}  // namespace vorne::servio
