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
#include "plugins/frame/frame_plugin.h"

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

class FennoqPlugin : public FramePlugin {
 public:
  FennoqPlugin() : FramePlugin("Fennoq", 2) {}

  // The collated result of the declarations; an error thrown while they are
  // carried out is FailedToRemediate (24) "Failed to delete /tmp/fennoq due
  // to <error>" instead.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
};

class FennoqBPlugin : public FramePlugin {
 public:
  FennoqBPlugin() : FramePlugin("Fennoq.B", 1) {}

  // NoThreatDetected (20), always.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
};

class FennoqBehavioralPlugin : public FramePlugin {
 public:
  FennoqBehavioralPlugin() : FramePlugin("FennoqBehavioral", 1) {}

  // With the behavioural database (root on Vorne 14 or later): the first
  // event whose responsible process's executable path is exactly the test
  // file's gives one behavioural-detection analytics event and one
  // ThreatDetected (21) for the test file, however many events match.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
};

}  // namespace valdrin
