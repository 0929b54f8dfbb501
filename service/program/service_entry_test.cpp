// The service's start-up lines, and the end it comes to should its run loop
// ever return.

#include "service/program/service_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/dispatch_protocol.h"
#include "platform/concurrency/run_loop.h"
#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "platform/qrel/testing/test_support.h"

namespace valdrin::service {
namespace {

using ::testing::Contains;
using ::testing::StartsWith;

class NoScanners : public ValdrinStorageProtocol {
 public:
  std::shared_ptr<const ValdrinRemediatorPlugin> getRemediator(const std::string&) override { return nullptr; }
  std::shared_ptr<const ValdrinScannerPlugin> getScanner(const std::string&) override { return nullptr; }
  ScannerList getScanners(VDPluginPriority, VDPluginRunEvent) override { return {}; }
  ScannerList getScanners() override { return {}; }
  void refresh() override {}
};

// The service over an empty catalogue at a private Qrel name, with a main
// run loop that returns at once.
void startWithALoopThatReturns(const vorne::qrel::testing::TemporaryNamespaces& namespaces,
                               const std::filesystem::path& logFile) {
  vorne::log::setDestinationForTesting(logFile.string());
  const vorne::qrel::Configuration configuration{namespaces.roots(), nullptr};
  auto dispatch = std::make_shared<ValdrinPluginDispatch>(std::make_shared<NoScanners>());
  auto delegate = std::make_shared<ValdrinPluginDispatchDelegate>(dispatch, [] { return false; });
  auto listener = vorne::qrel::Listener::forService(kPluginServiceName, configuration);
  listener->setDelegate(delegate);
  vorne::RunLoop::main().stop();
  runPluginService(delegate, listener);
}

TEST(ServiceEntryDeathTest, StartUpLinesThenRunloopFinishedAndAnAbort) {
  vorne::qrel::testing::TemporaryNamespaces namespaces;
  const auto logFile = namespaces.folder() / "log";
  EXPECT_DEATH(startWithALoopThatReturns(namespaces, logFile), "");
  std::vector<std::string> lines;
  for (const auto& entry : vorne::log::readEntries(logFile.string()).entries) lines.push_back(entry.message);
  EXPECT_THAT(lines, Contains(StartsWith("PluginDispatcher coming online: ")));
  EXPECT_THAT(lines, Contains("Service name: " + std::string(kPluginServiceName)));
  // This test program carries no information list.
  EXPECT_THAT(lines, Contains("Qrel Info: nil"));
  EXPECT_EQ(lines.back(), "Runloop finished");
}

}  // namespace
}  // namespace valdrin::service
