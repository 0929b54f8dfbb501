#pragma once
// A compiled YARA rule set that scans files and byte buffers.

#include "framework/files/yara/yara_library.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/files/yara/yara_rule_variable.h"
#include "framework/files/yara/yara_scan_result.h"
#include "framework/runtime/logger/logger.h"

namespace valdrin {

class VDPluginFileProtocol;

// Seconds a single scan may take before the library stops it (and the scan
// fails): a hostile file must not hold a scan, and one of the 32 permits,
// for ever.
inline constexpr int kYaraScanTimeoutSeconds = 120;

class YaraMatcherProtocol {
 public:
  static constexpr const char* kCategory = "YaraRule";

  virtual ~YaraMatcherProtocol() = default;
  virtual std::string description() const = 0;
  // A new logger of the framework subsystem, category "YaraRule", on every call.
  virtual VDLogger logger() const { return VDLogger(kFrameworkLogSubsystem, kCategory); }
  // Both scans throw YaraError(FailedToScan) when the library ends the scan
  // with an error (a file that cannot be opened, a timeout, a rule record
  // that cannot be read); no partial result is returned. A file entry gives
  // only its path: the library opens and reads the file itself.
  virtual std::shared_ptr<YaraScanResultProtocol> scan(const VDPluginFileProtocol& file) = 0;
  virtual std::shared_ptr<YaraScanResultProtocol> scan(std::span<const std::uint8_t> data) = 0;
};

class YaraMatcher : public YaraMatcherProtocol {
 public:
  // Compiles `rule` with the variables defined first (none when absent).
  // Throws YaraError: InternalError (no compiler, a variable refused),
  // FailedToCompile (with the compiler's message), FailedToGetCompiledRules.
  explicit YaraMatcher(const std::string& rule,
                       const std::optional<std::vector<YaraRuleVariable>>& variables = std::nullopt);

  // "YaraRule[32 bytes]" for every matcher: the rule text never shows up in
  // a description or a log.
  std::string description() const override { return description_; }
  YR_COMPILER* compiler() const { return compiler_.get(); }
  YR_RULES* rules() const { return rules_.get(); }

  std::shared_ptr<YaraScanResultProtocol> scan(const VDPluginFileProtocol& file) override;
  std::shared_ptr<YaraScanResultProtocol> scan(std::span<const std::uint8_t> data) override;

  // Name of the compile signpost.
  static constexpr const char* kSignpostCompileName = "YARA_Compile";

  // The scan callbacks of the two generations; user data is the scan's
  // YaraScanResult. They answer CALLBACK_CONTINUE, or CALLBACK_ERROR, which
  // ends the scan with an error.
  static int callbackV3(int message, void* messageData, void* userData);
  static int callbackV4(YR_SCAN_CONTEXT* context, int message, void* messageData, void* userData);

 private:
  struct CompilerDeleter {
    void operator()(YR_COMPILER* compiler) const { yr_compiler_destroy(compiler); }
  };
  struct RulesDeleter {
    void operator()(YR_RULES* rules) const { yr_rules_destroy(rules); }
  };

  // Runs one scan body under the dispatch and turns its code into a result
  // or an error.
  template <typename Body>
  std::shared_ptr<YaraScanResultProtocol> runScan(Body body);

  std::string description_;
  std::unique_ptr<YR_COMPILER, CompilerDeleter> compiler_;
  std::unique_ptr<YR_RULES, RulesDeleter> rules_;
};

}  // namespace valdrin
