#pragma once
// Fennoq: three plugin classes run one after another by one executable.
// FennoqPlugin deletes the test file at kFennoqTestFilePath when it is large
// enough and matches the plugin's rule; FennoqBPlugin finds nothing;
// FennoqBehavioralPlugin reports the test file when a recorded behavioural
// event's responsible process was started from it.

#include <cstdint>
#include <memory>
#include <string>

#include "dsl/builders/builders.h"
#include "dsl/executor/remediator.h"
#include "framework/files/yara/yara_matcher.h"
#include "framework/runtime/collator/status_collator.h"
#include "framework/runtime/plugin/plugin_protocol.h"

namespace valdrin {

inline constexpr const char* kFennoqTestFilePath = "/tmp/fennoq";
inline constexpr std::int64_t kFennoqMinimumFileSize = 68;
// The rule's external String variable, set to kFennoqTestFilePath.
inline constexpr const char* kFennoqPathVariable = "path";

using FennoqRemediator = dsl::BasicRemediator;

// The compiled test-file rule, made once with the hub's YARA API; a rule
// that does not compile stops the process.
const std::shared_ptr<YaraMatcherProtocol>& testFileMatcher();

// The one File declaration: the test file, by size and content.
dsl::Remediations fennoqDeclarations();

class FennoqPlugin : public ValdrinPluginProtocol {
 public:
  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }
  std::uint64_t version() const override { return version_; }
  void setVersion(std::uint64_t version) { version_ = version; }
  VDPluginStatusCollator& statusReports() { return statusReports_; }

  // The collated result of the declarations; an error thrown while they are
  // carried out is FailedToRemediate (24) "Failed to delete /tmp/fennoq due
  // to <error>" instead.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  std::string name_ = "Fennoq";
  std::uint64_t version_ = 2;
  VDPluginStatusCollator statusReports_;
};

class FennoqBPlugin : public ValdrinPluginProtocol {
 public:
  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }
  std::uint64_t version() const override { return version_; }
  void setVersion(std::uint64_t version) { version_ = version; }

  // NoThreatDetected (20), always.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  std::string name_ = "Fennoq.B";
  std::uint64_t version_ = 1;
};

class FennoqBehavioralPlugin : public ValdrinPluginProtocol {
 public:
  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }
  VDPluginStatusCollator& statusReports() { return statusReports_; }
  std::uint64_t version() const override { return version_; }
  void setVersion(std::uint64_t version) { version_ = version; }

  // With the behavioural database (root on Vorne 14 or later): the first
  // event whose responsible process's executable path is exactly the test
  // file's gives one behavioural-detection analytics event and one
  // ThreatDetected (21) for the test file, however many events match.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  std::string name_ = "FennoqBehavioral";
  VDPluginStatusCollator statusReports_;
  std::uint64_t version_ = 1;
};

}  // namespace valdrin
