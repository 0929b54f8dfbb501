// On a Vorne machine, as root: applications registered with the machine's
// registry and programs running from signed copies, checked by both
// heuristics; the reports are read back from the tracer log. The engine's
// user run over the same machine reports neither.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/run/removal_engine.h"
#include "engine/core/selvik/heuristics.h"
#include "engine/utilities/codesig/signature_memory.h"
#include "platform/appregistry/app_registry.h"
#include "platform/codesign/codesign.h"
#include "platform/codesign/integrity.h"
#include "platform/messagetracer/reader.h"
#include "platform/messagetracer/tracer.h"
#include "platform/values/plist_io.h"
#include "tests/support/console_user_child.h"

extern char** environ;

namespace valdrin::engine {
namespace {

using ::testing::IsEmpty;

const std::filesystem::path kPki = VALDRIN_TEST_PKI_DIR;
const std::vector<std::string> kTestTeams = {
#include "engine/core/selvik/selvik_test_teams.inc"
};

void sign(const std::string& path, bool maker) {
  vorne::SigningOptions options;
  options.identifier = "com.example.selvik." + std::filesystem::path(path).filename().string();
  options.teamIdentifier = kTestTeams[5];
  options.identity = maker ? vorne::SigningIdentity::fromPemFiles(kPki / "orvel-leaf.key", kPki / "orvel-leaf.pem",
                                                                  kPki / "orvel-chain.pem")
                           : vorne::SigningIdentity::fromPemFiles(kPki / "foreign-leaf.key",
                                                                  kPki / "foreign-leaf.pem", "");
  std::string diagnostic;
  ASSERT_EQ(vorne::signCode(path, options, &diagnostic), vorne::kStatusSuccess) << path << ": " << diagnostic;
}

// A bundle at the path whose main executable is a copy of sleep, signed as
// a listed team by the identity given, and registered.
void installApp(const std::string& path, bool maker) {
  std::filesystem::create_directories(path + "/Contents/Vorne");
  std::ofstream(path + "/Contents/Info.plist")
      << vorne::writeXmlPropertyList(vorne::Dictionary{{"CFBundleExecutable", std::string("tool")}});
  std::filesystem::copy_file("/bin/sleep", path + "/Contents/Vorne/tool");
  sign(path, maker);
  std::vector<std::string> warnings;
  vorne::apps::registerApplication(path, warnings);
}

std::string signedProgram(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file("/bin/sleep", path);
  sign(path, false);
  return path;
}

pid_t start(const std::string& program) {
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0) << program;
  return pid;
}

// The first described path of each report's records, per family: a report's
// first record is the reported item itself.
std::map<std::string, std::map<std::string, int>> reportedItems() {
  const auto read = vorne::messagetracer::readRecords(vorne::messagetracer::kTracerPath, "com.orvel.znkv3.log_event");
  EXPECT_EQ(read.malformedLines, 0u);
  std::map<std::string, std::map<std::string, int>> items;
  for (const auto& record : read.records) {
    ++items[record.value("com.orvel.message.malware_family").value_or("")]
           [record.value("com.orvel.message.file_name").value_or("")];
  }
  return items;
}

TEST(SelvikMachine, TheRootRunReportsListedApplicationsAndProgramsOnly) {
  setSignatureMemoryForTesting(std::make_shared<PluginSignatureVerifier>(
      vorne::CodeSigningPaths{kPki / "trust", "/var/db/CodeSigning"}));

  // Applications: one of a listed team at two places, the maker's own, and
  // one whose code the integrity guard protects.
  installApp("/Applications/Listed.app", false);
  installApp("/Users/Shared/Listed.app", false);
  installApp("/Applications/Makers.app", true);
  installApp("/Applications/Protected.app", false);
  const std::string guarded = "/Applications/Protected.app/Contents/Vorne/tool";
  ASSERT_EQ(::setxattr(guarded.c_str(), vorne::integrityAttributeName("system").c_str(), "1", 1, 0), 0);

  // Programs: two processes of one listed executable, and one whose file is
  // deleted once the picture is taken.
  const std::string listedTool = signedProgram("/Library/Application Support/Listed/listed-tool");
  const std::string doomedTool = signedProgram("/Library/Application Support/Listed/doomed-tool");
  const std::vector<pid_t> started = {start(listedTool), start(listedTool), start(doomedTool)};
  ZNKProcessInfoCollector::shared();
  std::filesystem::remove(doomedTool);

  // While the protection is enforced the guarded app is left out.
  EXPECT_EQ(vorne::integrityCheckAllowance(kUnrestrictedFileSystemAllowance), EPERM);
  std::vector<std::string> cached;
  for (const auto& entry : SelvikBundleInfoCache::shared().bundleInfos) cached.push_back(entry.url.path());
  EXPECT_THAT(cached, ::testing::UnorderedElementsAre("/Applications/Listed.app", "/Users/Shared/Listed.app"));

  runSelvikHeuristicA();
  runSelvikHeuristicB();
  auto items = reportedItems();

  // The console user's run of the engine sees the same applications and
  // programs, but the heuristics belong to the root run alone.
  EXPECT_EQ(valdrin::testing::answerAsConsoleUser([] {
              runRemovalEngine(false);
              return std::string("ran");
            }),
            "ran");
  const auto afterUserRun = reportedItems();
  using Reported = std::map<std::string, int>;
  for (const char* heuristic : {"HEUR.Selvik.A", "HEUR.Selvik.B"}) {
    const Reported sinceRootRun = afterUserRun.count(heuristic) ? afterUserRun.at(heuristic) : Reported{};
    EXPECT_EQ(sinceRootRun, items[heuristic]) << heuristic << " reported by the user run";
  }

  for (const pid_t pid : started) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  const std::map<std::string, int> expectedA = {
      {"/Applications/Listed.app", 1},
      {"/Applications/Listed.app/Contents", 1},
      {"/Applications/Listed.app/Contents/Info.plist", 1},
      {"/Applications/Listed.app/Contents/Vorne", 1},
      {"/Applications/Listed.app/Contents/Vorne/tool", 1},
      {"/Users/Shared/Listed.app", 1},
      {"/Users/Shared/Listed.app/Contents", 1},
      {"/Users/Shared/Listed.app/Contents/Info.plist", 1},
      {"/Users/Shared/Listed.app/Contents/Vorne", 1},
      {"/Users/Shared/Listed.app/Contents/Vorne/tool", 1},
  };
  EXPECT_EQ(items["HEUR.Selvik.A"], expectedA);
  EXPECT_EQ(items["HEUR.Selvik.B"], (std::map<std::string, int>{{listedTool, 2}}));
  EXPECT_EQ(items.size(), 2u);

  // With unrestricted file-system access granted, the guard is not asked.
  std::filesystem::create_directories(std::filesystem::path(vorne::kMachineIntegrityConfiguration).parent_path());
  std::ofstream(vorne::kMachineIntegrityConfiguration) << "2\n";
  ASSERT_EQ(vorne::integrityCheckAllowance(kUnrestrictedFileSystemAllowance), 0);
  SelvikBundleInfoCache allowed;
  std::vector<std::string> allowedPaths;
  for (const auto& entry : allowed.bundleInfos) allowedPaths.push_back(entry.url.path());
  EXPECT_THAT(allowedPaths, ::testing::UnorderedElementsAre("/Applications/Listed.app", "/Users/Shared/Listed.app",
                                                            "/Applications/Protected.app"));
  setSignatureMemoryForTesting(nullptr);
}

}  // namespace
}  // namespace valdrin::engine
