// Remediator plugins built on the framework, for the plugin-side tests; never
// installed. One source, three kinds (chosen at build time):
//   VALDRIN_TEST_REMEDIATOR  reports a detection and a removal through the
//                            collator: 23;
//   VALDRIN_TEST_MULTI_CODES a file of several plugins, one per listed code,
//                            ending with their merge;
//   VALDRIN_TEST_WAITER      works until the service cancels it (at most two
//                            minutes, then 20);
//   VALDRIN_TEST_NO_THREAT   finds nothing: 20 (the dispatch benchmark's plugin).
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/runtime/collator/status_collator.h"
#include "framework/runtime/plugin/multi_plugin.h"
#include "framework/runtime/plugin/plugin_protocol.h"

namespace {

using valdrin::ValdrinPluginCompletionStatus;
using Code = ValdrinPluginCompletionStatus::Code;

class TestPlugin : public valdrin::ValdrinPluginProtocol {
 public:
  explicit TestPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }
  std::uint64_t version() const override { return 1; }

 private:
  std::string name_;
};

class Remediator : public TestPlugin {
 public:
  Remediator() : TestPlugin("com.orvel.ValdrinFramework.plugins.FrameworkRemediator") {}
  ValdrinPluginCompletionStatus run(const vorne::UUID&, valdrin::VDAPIHelpersProtocol&,
                                    const std::optional<vorne::Dictionary>&) override {
    valdrin::VDPluginStatusCollator statusReports;
    statusReports.report(ValdrinPluginCompletionStatus(Code::ThreatDetected, "Test marker found"));
    statusReports.remediate("Remove test marker", [] {});
    return statusReports.finalStatus();
  }
};

class NothingFound : public TestPlugin {
 public:
  NothingFound() : TestPlugin("com.orvel.ValdrinFramework.plugins.NothingFound") {}
  ValdrinPluginCompletionStatus run(const vorne::UUID&, valdrin::VDAPIHelpersProtocol&,
                                    const std::optional<vorne::Dictionary>&) override {
    return valdrin::VDPluginStatusCollator().finalStatus();
  }
};

class FixedStatus : public TestPlugin {
 public:
  explicit FixedStatus(std::int64_t code) : TestPlugin("com.orvel.Test.Fixed" + std::to_string(code)), code_(code) {}
  ValdrinPluginCompletionStatus run(const vorne::UUID&, valdrin::VDAPIHelpersProtocol&,
                                    const std::optional<vorne::Dictionary>&) override {
    return ValdrinPluginCompletionStatus(static_cast<Code>(code_));
  }

 private:
  std::int64_t code_;
};

// Keeps the main thread inside the framework (loggers, strings, the hub)
// until the cancellation ends the process from the connection's thread.
class Waiter : public TestPlugin {
 public:
  Waiter() : TestPlugin("com.orvel.ValdrinFramework.plugins.Waiter") {}
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, valdrin::VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>&) override {
    logger().notice("Waiting to be canceled", true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::vector<std::string> work;
    while (std::chrono::steady_clock::now() < end) {
      work.push_back(pipeline.text() + description());
      if (work.size() > 1000) work.clear();
      logger().debug("still working for " + api.plugin()->name(), false);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ValdrinPluginCompletionStatus(Code::NoThreatDetected);
  }
};

}  // namespace

int main() {
#if defined(VALDRIN_TEST_REMEDIATOR)
  std::make_shared<Remediator>()->main();
#elif defined(VALDRIN_TEST_NO_THREAT)
  std::make_shared<NothingFound>()->main();
#elif defined(VALDRIN_TEST_WAITER)
  std::make_shared<Waiter>()->main();
#elif defined(VALDRIN_TEST_MULTI_CODES)
  valdrin::multiPluginsThenExit([] {
    const std::vector<std::int64_t> codes = {VALDRIN_TEST_MULTI_CODES};
    std::vector<ValdrinPluginCompletionStatus> statuses;
    for (auto code : codes) statuses.push_back(std::make_shared<FixedStatus>(code)->mainNoExit());
    if (statuses.size() == 2) return valdrin::ValdrinMultiPluginBuilder::buildBlock({statuses[0], statuses[1]});
    return valdrin::ValdrinMultiPluginBuilder::buildBlock({statuses[0], statuses[1], statuses[2]});
  });
#endif
}
