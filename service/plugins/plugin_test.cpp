// Running plugins: the contract with the child (one argument, output logged,
// exit code as status), the checks repeated at launch on the opened file, and
// what the child must not inherit or hold.

#include "service/plugins/plugin.h"

#include <fcntl.h>
#include <pwd.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/testing.h"
#include "tests/service/plugin_fixture.h"

namespace valdrin::service {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace valdrin::service::test_plugins;
using Code = ValdrinPluginCompletionStatus::Code;

// Serves both as the plugin's name and as its signing identifier; a launch is refused when the two
// differ.
const std::string kName = "com.orvel.ValdrinFramework.plugins.Runner";

class RunnerTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/valdrin-runner-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Answers false for a file whose bare name is in untrusted_ and true otherwise. It captures
    // the fixture, so a name added after trust_ is built still counts at the next launch.
    auto query = [this](const std::string& path, std::optional<std::int32_t>&) -> std::optional<bool> {
      return untrusted_.count(std::filesystem::path(path).filename()) == 0;
    };
    trust_ = std::make_shared<const ValdrinPluginTrust>(
        ValdrinPluginTrust{query, {kTestPki / "trust", dir_ / "db"}});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Calling this again with the same file name builds the plugin at the same path, which lets a
  // test restore a good file under an existing scanner object.
  std::filesystem::path make(vorne::Dictionary behaviour, const std::string& file = "Plugin") {
    PluginRecipe recipe;
    recipe.identifier = kName;
    recipe.behaviour = std::move(behaviour);
    return makeTestPlugin(dir_ / file, recipe);
  }
  std::shared_ptr<ValdrinScannerPlugin> plugin(const std::filesystem::path& path) {
    // The manifest comes from a default recipe and not from the file, so a scanner can be made for
    // a path where nothing exists.
    return std::make_shared<ValdrinScannerPlugin>(kName, *PluginRecipe().manifest, vorne::FileURL(path.string()), trust_);
  }
  // Runs a plugin with the behaviour; the status and the log lines.
  std::pair<ValdrinPluginCompletionStatus, std::vector<std::string>> run(vorne::Dictionary behaviour) {
    // The plugin is built before the capture starts, so the returned lines are those of the run
    // itself.
    auto scanner = plugin(make(std::move(behaviour)));
    vorne::log::testing::CapturedLog log;
    auto status = scanner->run(pipeline_);
    return {status, log.messages()};
  }
  std::string stdoutLine(const std::string& text) const {
    return "stdout - [" + kName + "] - [" + pipeline_.text() + "] " + text;
  }

  std::filesystem::path dir_;
  std::set<std::string> untrusted_;
  std::shared_ptr<const ValdrinPluginTrust> trust_;
  vorne::UUID pipeline_ = vorne::UUID::random();
};

// Hashes the file independently of the verifier, so the digest in the log is compared with a
// second calculation. Two digits per byte keep leading zeros: 0x0a gives "0a", and 32 bytes give
// 64 digits.
std::string sha256Hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string text;
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

TEST_F(RunnerTest, ExitCodeBecomesTheStatusWithTheLinesInOrder) {
  const auto path = make({{"ExitCode", 23}});
  auto scanner = plugin(path);
  vorne::log::testing::CapturedLog log;
  pid_t launched = 0;
  // The observer keeps the process id because the "Waiting for plugin" line expected below
  // contains it.
  const auto status = scanner->run(pipeline_, [&](pid_t pid, unsigned long long startTime) {
    launched = pid;
    EXPECT_GT(startTime, 0u);
  });
  EXPECT_EQ(status.statusCode(), Code::ThreatRemediated);
  EXPECT_TRUE(status.userInfo().empty()) << "a status the service makes carries its code only";
  const std::string id = pipeline_.text();
  // ElementsAre demands exactly these lines in this order; the plugin prints nothing, so an
  // additional stdout line would fail the test.
  EXPECT_THAT(log.messages(),
              ElementsAre("Starting plugin @ " + path.string() + " (" + sha256Hex(path) + ") with argument " + id,
                          "Waiting for plugin " + id + " PID " + std::to_string(launched),
                          "Plugin for pipeline " + id + " exited with return code: 23",
                          "Plugin for pipeline " + id +
                              " completed with return code 23 - Reporting status: ThreatRemediated (23)",
                          "Returning status ValdrinPluginCommon.ValdrinPluginCompletionStatus error 23 for pipeline " +
                              id));
}

TEST_F(RunnerTest, EndingsMapToStatuses) {
  struct Case {
    const char* name;
    vorne::Dictionary behaviour;
    Code expected;
    std::string line;
  };
  // Exit code 31 names a status and becomes it, while 5 names none and becomes Unknown. Both
  // signal deaths share one status, and the signal's number is found in the log line.
  const std::vector<Case> cases = {
      {"undefined exit code", {{"ExitCode", 5}}, Code::Unknown, "completed with return code 5 - "},
      {"exit 31", {{"ExitCode", 31}}, Code::BadPluginServiceSignature, "exited with return code: 31"},
      {"SIGKILL", {{"KillSelf", SIGKILL}}, Code::KilledBySignal, "killed by uncaught signal: 9"},
      {"SIGTERM from outside", {{"KillSelf", SIGTERM}}, Code::KilledBySignal, "killed by uncaught signal: 15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, lines] = run(c.behaviour);
    EXPECT_EQ(status.statusCode(), c.expected);
    EXPECT_THAT(lines, Contains(HasSubstr(c.line)));
  }
}

TEST_F(RunnerTest, PluginThatCannotBeStartedFails) {
  // Opening fails before the checks finish, so the log has the error but no "Starting plugin"
  // line.
  auto missing = plugin(dir_ / "Missing");
  vorne::log::testing::CapturedLog log;
  EXPECT_EQ(missing->run(pipeline_).statusCode(), Code::Fail);
  EXPECT_THAT(log.messages(), Contains(StartsWith("Error running plugin: Cannot open")));
  EXPECT_THAT(log.messages(), Not(Contains(HasSubstr("Starting plugin @"))));

  const auto path = make({}, "NotExecutable");
  ::chmod(path.c_str(), 0644);
  // Mode 0644 leaves the file readable and its signature valid, so the checks pass and the start
  // is logged; the failure comes only when the child tries to execute it.
  auto notExecutable = plugin(path);
  vorne::log::testing::CapturedLog second;
  EXPECT_EQ(notExecutable->run(pipeline_).statusCode(), Code::Fail);
  const auto lines = second.messages();
  // An assertion that stops the test, because the next lines index the first two messages.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[0], StartsWith("Starting plugin @ "));
  EXPECT_THAT(lines[1], StartsWith("Error running plugin: Cannot execute"));
}

TEST_F(RunnerTest, AnEndingThatCannotBeLearntIsAFailureNotASuccess) {
  // With SIGCHLD ignored the kernel reaps the plugin itself, so the wait
  // finds no child; the plugin closes its output first so the run gets there.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  // The former handling is saved here and put back right after the run, before the expectations,
  // so that later tests can wait for their children again.
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  auto [status, lines] = run({{"CloseOutputThenSleepMs", 200}, {"ExitCode", 23}});
  ::sigaction(SIGCHLD, &previous, nullptr);
  // Had the ending been learnt, exit code 23 would have given ThreatRemediated, so Fail shows that
  // no exit code was made up.
  EXPECT_EQ(status.statusCode(), Code::Fail);
  EXPECT_THAT(lines, Contains(StartsWith("Error running plugin: Cannot learn how plugin ")));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("completed with return code"))));
}

TEST_F(RunnerTest, OutputIsLoggedAsOneLineWhenItIsText) {
  {
    auto [status, lines] = run({{"Print", "first line\nsecond line\n"}, {"PrintArgument", true}});
    // Newlines stay inside one log message. The argc of 2 counts the program name and the pipeline
    // id, the only argument.
    EXPECT_THAT(lines, Contains(stdoutLine("first line\nsecond line\nargc=2 argument=" + pipeline_.text() + "\n")));
  }
  {
    auto [status, lines] = run({});
    EXPECT_THAT(lines, Not(Contains(StartsWith("stdout - "))));
  }
  {
    // The byte 0xff cannot occur in UTF-8, so the output is not text and none of it is logged, not
    // even the readable letter.
    auto [status, lines] = run({{"PrintBytes", vorne::Data{0xff, 0xfe, 'a'}}});
    EXPECT_THAT(lines, Not(Contains(StartsWith("stdout - "))));
  }
  {
    auto [status, lines] = run({{"PrintRepeated", 100000}});
    // Reading goes on past the limit and only the keeping stops, which is how the note can give
    // the full 100000 bytes beside the number kept.
    EXPECT_THAT(lines, Contains(stdoutLine(std::string(kLoggedOutputLimit, 'x') + "\n[output cut: " +
                                           std::to_string(kLoggedOutputLimit) + " of 100000 bytes kept]")));
  }
}

TEST_F(RunnerTest, ServiceDescriptorsDoNotReachThePlugin) {
  // Opened without close-on-exec, as a careless library might.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  auto [status, lines] = run({{"PrintOpenDescriptors", true}});
  ::close(leaky);
  // An empty list shows that the descriptor opened above was closed for the child although it
  // lacked close-on-exec.
  EXPECT_THAT(lines, Contains(stdoutLine("descriptors=[]\n")));
}

TEST_F(RunnerTest, PluginGetsAFixedMinimalEnvironment) {
  // What the service's own environment holds never reaches a plugin.
  ::setenv("LD_LIBRARY_PATH", "/tmp/planted", 1);
  ::setenv("VALDRIN_SERVICE_SECRET", "leaked", 1);
  auto [status, lines] = run({{"PrintEnvironment", true}});
  ::unsetenv("LD_LIBRARY_PATH");
  ::unsetenv("VALDRIN_SERVICE_SECRET");
  std::string expected;
  for (const auto& entry : pluginEnvironment()) expected += entry + "\n";
  // The whole printed environment is compared, so a variable beyond the fixed ones would fail
  // here, not just the two planted above.
  EXPECT_THAT(lines, Contains(stdoutLine(expected)));
  // The expected home folder is looked up in the account database for the effective user, so a
  // HOME variable in this process's own environment has no say.
  const passwd* user = ::getpwuid(::geteuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(pluginEnvironment(),
            (std::vector<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", std::string("HOME=") + user->pw_dir}));
}

TEST_F(RunnerTest, OutputClosedEarlyOrHeldByADescendantDoesNotHoldTheRun) {
  {
    // The output ends about 200 ms before the plugin does. The end of the output must not be taken
    // for the end of the plugin, or exit code 21 would be missed.
    auto [status, lines] = run({{"CloseOutputThenSleepMs", 200}, {"ExitCode", 21}});
    EXPECT_EQ(status.statusCode(), Code::ThreatDetected);
    EXPECT_THAT(lines, Contains(StartsWith("Waiting for plugin ")));
  }
  {
    // The descendant sleeps for 30 seconds with the output open; the run ends with the plugin.
    auto [status, lines] = run({{"SpawnOutputHolder", true}, {"Print", "before exit"}, {"ExitCode", 20}});
    EXPECT_EQ(status.statusCode(), Code::NoThreatDetected);
    // The descendant keeps the pipe from reaching its end, so reading has to stop on the plugin's
    // exit, yet only after what is already in the pipe has been taken.
    EXPECT_THAT(lines, Contains(stdoutLine("before exit")));
  }
}

TEST_F(RunnerTest, TheFileIsCheckedAgainAtLaunch) {
  const auto path = make({{"ExitCode", 23}});
  auto scanner = plugin(path);
  // The same scanner object succeeds once first, so the refusals below show that an earlier
  // success does not carry over to a later launch.
  ASSERT_EQ(scanner->run(pipeline_).statusCode(), Code::ThreatRemediated);

  struct Case {
    const char* name;
    std::function<void()> change;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"replaced by a foreign signer's program",
       [&] {
         // The identifier is the expected one and only the signer is wrong, so the signature check
         // has to catch it.
         PluginRecipe recipe;
         recipe.identifier = kName;
         recipe.signer = Signer::Foreign;
         makeTestPlugin(path, recipe);
       },
       "Code signature validation failed for " + path.string()},
      {"replaced by another of the maker's programs",
       [&] {
         // Here the signer is right and the signature valid; only the comparison of identifiers
         // can refuse this file.
         PluginRecipe recipe;
         recipe.identifier = "com.orvel.ValdrinFramework.plugins.Other";
         makeTestPlugin(path, recipe);
       },
       path.string() + " is signed as com.orvel.ValdrinFramework.plugins.Other"},
      {"no longer protected", [&] { untrusted_.insert("Plugin"); }, path.string() + " is not KDW protected"},
      {"replaced by a symlink",
       [&] {
         // The link leads to a plugin that would pass the other checks, so the refusal can come
         // only from not following a symlink when opening.
         make({{"ExitCode", 23}}, "Elsewhere");
         std::filesystem::remove(path);
         std::filesystem::create_symlink(dir_ / "Elsewhere", path);
       },
       "Cannot open " + path.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Protection and a good file are restored before each change, so a row fails for its own
    // reason and not for one left by the row before.
    untrusted_.clear();
    make({{"ExitCode", 23}});
    c.change();
    vorne::log::testing::CapturedLog log;
    EXPECT_EQ(scanner->run(pipeline_).statusCode(), Code::Fail);
    EXPECT_THAT(log.messages(), Contains(StartsWith("Error running plugin: " + c.reason)));
    // Without the starting line, the refusal is known to come from the checks and not from a
    // failed execution.
    EXPECT_THAT(log.messages(), Not(Contains(HasSubstr("Starting plugin @"))));
    // Removes the name itself, which for the last row is the link and not the plugin it leads to.
    std::filesystem::remove(path);
  }
}

TEST_F(RunnerTest, ManifestFileConstructor) {
  const auto manifest = dir_ / "manifest.plist";
  std::ofstream(manifest) << vorne::writeXmlPropertyList(vorne::Value(scannerManifest("Low", {"Login"}, {"Fam"})));
  // Nothing exists at /x/Plugin: construction reads the manifest but does not need the executable,
  // which is checked at launch.
  ValdrinRemediatorPlugin fromFile(kName, vorne::FileURL(manifest.string()), vorne::FileURL("/x/Plugin"), trust_);
  EXPECT_EQ(fromFile.priority(), VDPluginPriority::Low);
  EXPECT_EQ(fromFile.description(), kName + " @ file:///x/Plugin [Login] Low");

  std::ofstream(dir_ / "bad.plist") << "not a property list";
  vorne::log::testing::CapturedLog log;
  const vorne::FileURL bad((dir_ / "bad.plist").string());
  // The constructor logs the manifest's location before the exception leaves it, so the log tells
  // which file was bad.
  EXPECT_ANY_THROW(ValdrinScannerPlugin(kName, bad, vorne::FileURL("/x/Plugin"), trust_));
  EXPECT_THAT(log.messages(), Contains(kName + " has invalid manifest @ " + bad.text()));
}

TEST_F(RunnerTest, FamiliesComeFromTheKindsKeyOnly) {
  // The number 3 is skipped among the scanner's families, giving A and B. The remediator's key
  // holds a plain string instead of an array and so gives no families at all.
  vorne::Dictionary manifest{{"ScansForFamilies", vorne::Array{"A", 3, "B"}}, {"RemediatesFamilies", "C"}};
  const vorne::FileURL path("/x/Plugin");
  EXPECT_EQ(ValdrinScannerPlugin(kName, manifest, path, trust_).families(), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(ValdrinRemediatorPlugin(kName, manifest, path, trust_).families().empty());
  // The base class belongs to neither kind and has no key to read, so asking it for families ends
  // the process. The death test runs the call in a child process, and the test program goes on.
  EXPECT_DEATH(ValdrinExecutablePlugin(kName, manifest, path, trust_).families(), "");
}

}  // namespace
}  // namespace valdrin::service
