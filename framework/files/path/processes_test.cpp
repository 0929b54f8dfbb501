// Finding and killing the processes that use an entry, against a process
// API double (the real one is tested in the machine test).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/file_errors.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/plugin_file.h"
#include "framework/files/path/testing/recording_links.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/system/codesign/code_signature_error.h"
#include "framework/system/process/process_api.h"
#include "framework/system/process/process_error.h"

namespace valdrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TemporaryTree;

// A scripted process. An empty executable makes getExecutable() throw, as for a process that has
// already ended, and failKill makes kill() throw.
struct FakeProcess : VDProcessProtocol {
  FakeProcess(std::int32_t pid, std::string executable, std::vector<std::string> arguments = {}, bool failKill = false)
      : pid(pid), executable(std::move(executable)), arguments(std::move(arguments)), failKill(failKill) {}

  std::string description() override { return "FakeProcess[" + std::to_string(pid) + "]"; }
  std::int32_t getPid() const override { return pid; }
  std::string getName() override { return "fake"; }
  std::shared_ptr<VDPluginFileProtocol> getExecutable() override {
    if (executable.empty()) throw VDProcessError(VDProcessError::NoSuchProcess);
    return std::make_shared<VDPluginFile>(executable);
  }
  std::shared_ptr<VDPluginDirectoryProtocol> getWorkingDirectory() override { return nullptr; }
  std::vector<std::shared_ptr<VDPluginPathProtocol>> getOpenPaths() override { return {}; }
  std::vector<std::shared_ptr<VDFileDescriptorProtocol>> getFileDescriptors() override { return {}; }
  std::vector<std::shared_ptr<VDSocketProtocol>> getSockets() override { return {}; }
  std::vector<std::shared_ptr<VDProcessProtocol>> getChildren() override { return {}; }
  std::vector<std::string> getArguments() override { return arguments; }
  std::map<std::string, std::string> getEnvironment() override { return {}; }
  void kill() override {
    // Counted before the throw, so a failed attempt (1) can be told from a process that was never
    // reached (0).
    ++kills;
    if (failKill) throw VDProcessError(VDProcessError::NotPermitted);
  }
  std::shared_ptr<VDProcessProtocol> getParent() override { return nullptr; }
  bool isPlatformBinary() override { return false; }

  std::int32_t pid;
  std::string executable;
  std::vector<std::string> arguments;
  bool failKill;
  int kills = 0;
};

// Hands out its list unfiltered, whatever excludePlatform says. The argument is recorded before a
// scripted failure, so tests can check what was passed on.
struct FakeProcessAPI : ValdrinPluginProcessAPIProtocol {
  std::shared_ptr<VDProcessProtocol> getProcess(std::int32_t) override { return nullptr; }
  std::vector<std::shared_ptr<VDProcessProtocol>> getAllProcesses(bool excludePlatform) override {
    lastExclude = excludePlatform;
    if (fail) throw VDProcessError(VDProcessError::APIError);
    // Built from iterators because a vector of FakeProcess pointers does not convert to a vector
    // of protocol pointers, although each pointer does.
    return {processes.begin(), processes.end()};
  }
  std::vector<std::shared_ptr<FakeProcess>> processes;
  bool fail = false;
  bool lastExclude = false;
};

// Keeps order and repeats, so a process listed twice gives its pid twice and ElementsAre can check
// for that.
std::vector<std::int32_t> pidsOf(const std::vector<std::shared_ptr<VDProcessProtocol>>& processes) {
  std::vector<std::int32_t> pids;
  for (const auto& process : processes) pids.push_back(process->getPid());
  return pids;
}

// GoogleTest builds a new fixture for each test, so kill counts, the failure switch and the tree
// do not carry over.
class ProcessesTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeProcessAPI> processes = std::make_shared<FakeProcessAPI>();
  // Must stay below processes: members are initialised in declaration order, and this initialiser
  // passes the double on.
  testing::RecordingFileAPILinks links{VDFileAPILinks{nullptr, processes, nullptr, {}}};
  TemporaryTree tree;
};

TEST_F(ProcessesTest, ExecutablesAtOrBelowTheEntry) {
  // Process 2 shows that a prefix ends at a path component: "/Applications/Tool2/tool" begins with
  // the same text as the folder but is not below it. Process 3 throws from getExecutable() and is
  // skipped. Process 4 is the entry itself, which counts.
  processes->processes = {std::make_shared<FakeProcess>(1, "/Applications/Tool/bin/tool"),
                          std::make_shared<FakeProcess>(2, "/Applications/Tool2/tool"),
                          std::make_shared<FakeProcess>(3, ""),
                          std::make_shared<FakeProcess>(4, "/Applications/Tool")};
  VDPluginPath folder("/Applications/Tool");
  EXPECT_THAT(pidsOf(folder.getProcesses(true)), ElementsAre(1, 4));
  EXPECT_TRUE(processes->lastExclude);
  // Matching goes downwards only: process 4's executable is a parent of this entry, not below it.
  EXPECT_THAT(pidsOf(VDPluginPath("/Applications/Tool/bin/tool").getProcesses(false)), ElementsAre(1));
}

TEST_F(ProcessesTest, ShellsGivenAFileBelowTheEntryOncePerArgument) {
  const auto script = tree.file("scripts/run.sh", "echo");
  tree.folder("scripts/sub");
  // Process 1 names the script twice and so is found twice; its own "/bin/sh" argument lies
  // outside the folder. Process 2 passes a folder and a missing path, neither of which counts as a
  // file. Process 3 has a matching argument, but its executable is no system shell, so its
  // arguments do not matter.
  processes->processes = {
      std::make_shared<FakeProcess>(1, "/bin/sh", std::vector<std::string>{"/bin/sh", script, script}),
      std::make_shared<FakeProcess>(2, "/bin/sh",
                                    std::vector<std::string>{"/bin/sh", tree.path("scripts/sub"), tree.path("scripts/gone")}),
      std::make_shared<FakeProcess>(3, tree.path("scripts/run.sh"), std::vector<std::string>{script}),
  };
  EXPECT_THAT(pidsOf(VDPluginPath(tree.path("scripts")).getSystemShells()), ElementsAre(1, 1));
  // getSystemShells() offers no choice here and passes false, so shells that belong to the
  // platform stay in the search.
  EXPECT_FALSE(processes->lastExclude);
}

TEST_F(ProcessesTest, KillingStopsAtTheFirstFailureAndIgnoresAMissingList) {
  // Process 2 fails when killed. Its exception leaves the loop, so process 1 has been killed by
  // then and process 3 is not touched.
  processes->processes = {std::make_shared<FakeProcess>(1, "/opt/x/a"), std::make_shared<FakeProcess>(2, "/opt/x/b", std::vector<std::string>{}, true),
                          std::make_shared<FakeProcess>(3, "/opt/x/c")};
  VDPluginPath folder("/opt/x");
  EXPECT_THROW(folder.killProcesses(false), VDProcessError);
  EXPECT_EQ(processes->processes[0]->kills, 1);
  EXPECT_EQ(processes->processes[1]->kills, 1);
  EXPECT_EQ(processes->processes[2]->kills, 0);
  // From here the list itself fails. The kill methods swallow that and do nothing, while
  // getProcesses() lets the same error through.
  processes->fail = true;
  EXPECT_NO_THROW(folder.killProcesses(false));
  EXPECT_NO_THROW(folder.killSystemShells());
  EXPECT_THROW(folder.getProcesses(false), VDProcessError);
}

TEST(ProcessesWithoutHub, ProcessOperationsNeedTheProcessAPI) {
  // Empty links hold no process API, so getProcesses() fails with the file API's own error before
  // any list is requested.
  installFileAPILinks({});
  EXPECT_THROW(VDPluginPath("/x").getProcesses(false), VDPluginFileError);
  // The signature tests need no hub: they reach the framework's own
  // signature API, whose error for a missing file propagates.
  try {
    VDPluginPath("/no/such/file").isSigned();
    // Reached only when nothing was thrown. An exception of another type is not caught below and
    // fails the test as well.
    ADD_FAILURE() << "isSigned() of a missing file did not throw";
  } catch (const VDCodeSignatureError& error) {
    EXPECT_EQ(error.errorCase(), VDCodeSignatureError::NoSuchPath);
  }
}

}  // namespace
}  // namespace valdrin
