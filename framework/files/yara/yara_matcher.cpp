/*
 * Compiles YARA rule text once and then scans files or byte buffers with the compiled rules. A
 * scan passes a fresh result object as user data through the dispatch queue and a permit into the
 * library, whose callbacks fill it one rule at a time. A non-zero code at the end discards the
 * result and becomes an exception. Callbacks run inside C frames, so they report trouble through
 * their return value, and the throw happens only back in the calling thread.
 */
#include "framework/files/yara/yara_matcher.h"

#include <array>
#include <exception>

#include "framework/files/path/path_protocols.h"
#include "framework/files/yara/yara_dispatch.h"
#include "framework/files/yara/yara_error.h"
#include "framework/files/yara/yara_generation.h"
#include "framework/runtime/utilities/sha256.h"

namespace valdrin {
namespace {

// Ends its signpost interval however the scope is left.
class SignpostInterval {
 public:
  // The name is kept as a pointer, not copied, so it must outlive the interval; the callers here
  // pass string literals.
  SignpostInterval(VDLogger logger, const char* name) : logger_(std::move(logger)), name_(name) {
    logger_.signpostBegin(name_);
  }
  ~SignpostInterval() { logger_.signpostEnd(name_); }
  SignpostInterval(const SignpostInterval&) = delete;
  SignpostInterval& operator=(const SignpostInterval&) = delete;

 private:
  VDLogger logger_;
  const char* name_;
};

// One logger per callback generation for the life of the process: a scan
// calls back once for every rule of the set. Never destroyed, as a scan may
// still run at exit.
VDLogger& callbackLogger(const char* category) {
  static auto* v3 = new VDLogger(kFrameworkLogSubsystem, "YaraRuleMatchV3");
  static auto* v4 = new VDLogger(kFrameworkLogSubsystem, "YaraRuleMatchV4");
  return std::string_view(category) == "YaraRuleMatchV3" ? *v3 : *v4;
}

// The common part of both callbacks, once user data is known to be present.
int handleMessage(VDLogger& logger, int message, void* messageData, YaraScanResult& result) {
  // Other messages, such as the one that ends a scan, carry no rule record, so they are passed
  // over before `messageData` is examined.
  if (message != CALLBACK_MSG_RULE_MATCHING && message != CALLBACK_MSG_RULE_NOT_MATCHING) return CALLBACK_CONTINUE;
  if (messageData == nullptr) {
    logger.error("message_data is nil", true);
    return CALLBACK_ERROR;
  }
  // No exception may cross the library's C frames.
  try {
    // The rule object is built while the callback runs. If that throws, CALLBACK_ERROR stops the
    // scan, so a rule that could not be read fails the scan instead of being left out of the
    // result.
    auto rule = std::make_shared<YaraRule>(*static_cast<const YR_RULE*>(messageData));
    if (message == CALLBACK_MSG_RULE_MATCHING) {
      logger.notice("Rule " + rule->description() + ": Hit", false);
      result.appendMatching(std::move(rule));
    } else {
      result.appendNonMatching(std::move(rule));
    }
  } catch (const std::exception& error) {
    logger.error(std::string("Failed to parse rule object: ") + error.what(), false);
    return CALLBACK_ERROR;
  }
  return CALLBACK_CONTINUE;
}

std::string matcherDescription(const std::string& rule) {
  const vorne::Data digest =
      VDSHA256::hash(reinterpret_cast<const std::uint8_t*>(rule.data()), rule.size());
  // The number is the digest's length, not the rule's, so it reveals nothing about the size of the
  // text.
  return "YaraRule[" + std::to_string(digest.size()) + " bytes]";
}

}  // namespace

YaraMatcher::YaraMatcher(const std::string& rule, const std::optional<std::vector<YaraRuleVariable>>& variables)
    : description_(matcherDescription(rule)) {
  // This must come before any other library call: creating the shared dispatch is what runs
  // yr_initialize().
  YaraDispatch& dispatch = YaraDispatch::shared();
  dispatch.ensureInitialized();
  VDLogger log = logger();
  SignpostInterval signpost(log, "YARAMatcherInit");

  YR_COMPILER* compiler = nullptr;
  const int created = yr_compiler_create(&compiler);
  if (created != ERROR_SUCCESS) {
    log.critical("Failed to create YARA compiler: " + std::to_string(created), true);
    throw YaraError(YaraError::InternalError);
  }
  // Ownership is taken at once. When the constructor throws further down, the destructor does not
  // run, but members already built do get destroyed, and that frees the compiler.
  compiler_.reset(compiler);

  if (variables) {
    // Variables go in before the rule text because the compiler rejects an identifier it does not
    // know yet.
    for (const YaraRuleVariable& variable : *variables) {
      log.info("Adding " + variable.description() + " to compiler", false);
      variable.addToCompiler(compiler);
    }
  }

  // The return value is a count of errors, not an error code. One error gives an exception text
  // starting "Failed to compile YARA rules: 1 - ", followed by the compiler's message; the log
  // gets only the count.
  const int errors = yr_compiler_add_string(compiler, rule.c_str(), nullptr);
  if (errors != 0) {
    std::array<char, 1024> message{};
    yr_compiler_get_error_message(compiler, message.data(), static_cast<int>(message.size()));
    log.critical("Failed to compile YARA rules: " + std::to_string(errors), true);
    throw YaraError::failedToCompile("Failed to compile YARA rules: " + std::to_string(errors) + " - " +
                                     std::string(message.data()));
  }

  YR_RULES* rules = nullptr;
  const int taken = yr_compiler_get_rules(compiler, &rules);
  if (taken != ERROR_SUCCESS) {
    log.critical("Failed to retrieve YARA rules: " + std::to_string(taken), true);
    throw YaraError(YaraError::FailedToGetCompiledRules);
  }
  rules_.reset(rules);
}

template <typename Body>
std::shared_ptr<YaraScanResultProtocol> YaraMatcher::runScan(Body body) {
  VDLogger log = logger();
  SignpostInterval signpost(log, "YARAMatcherScan");
  auto result = std::make_shared<YaraScanResult>();
  int code = 0;
  YaraDispatch& dispatch = YaraDispatch::shared();
  // The body calls only the library and the callbacks, which catch every
  // exception: nothing escapes onto the queue.
  dispatch.queue().sync([&] { dispatch.perform([&] { code = body(result.get()); }); });
  // The lambdas above capture `code` and `result` by reference, which relies on sync() returning
  // only after the body has run. Non-zero covers library errors as well as the -1 of a generation
  // that does not apply.
  if (code != 0) {
    log.error("Error while scanning: " + std::to_string(code), true);
    throw YaraError(YaraError::FailedToScan);
  }
  return result;
}

std::shared_ptr<YaraScanResultProtocol> YaraMatcher::scan(const VDPluginFileProtocol& file) {
  // The local string keeps the pointer from c_str() valid until runScan() returns.
  const std::string path = file.getPath();
  YR_RULES* rules = rules_.get();
  return runScan([&](YaraScanResult* result) {
    if (vd_yara4_available()) {
      // With flags of 0 libyara reports both matching and non-matching rules, and handleMessage()
      // files each kind in its own list.
      return vdv4_yara_scan_file(rules, path.c_str(), 0, callbackV4, result, kYaraScanTimeoutSeconds);
    }
    return vdv3_yara_scan_file(rules, path.c_str(), 0, callbackV3, result, kYaraScanTimeoutSeconds);
  });
}

std::shared_ptr<YaraScanResultProtocol> YaraMatcher::scan(std::span<const std::uint8_t> data) {
  YR_RULES* rules = rules_.get();
  // The bytes are not copied: the span must stay valid and unchanged until the call returns.
  return runScan([&](YaraScanResult* result) {
    if (vd_yara4_available()) {
      return vdv4_yara_scan_mem(rules, data.data(), data.size(), 0, callbackV4, result, kYaraScanTimeoutSeconds);
    }
    return vdv3_yara_scan_mem(rules, data.data(), data.size(), 0, callbackV3, result, kYaraScanTimeoutSeconds);
  });
}

int YaraMatcher::callbackV3(int message, void* messageData, void* userData) {
  VDLogger& log = callbackLogger("YaraRuleMatchV3");
  if (userData == nullptr) {
    log.critical("Aborting YARA callbackV3 due to bad context", true);
    return CALLBACK_ERROR;
  }
  // The cast must name the exact type that runScan() handed over as `void*`. Passing a base class
  // pointer there instead would make this cast invalid.
  return handleMessage(log, message, messageData, *static_cast<YaraScanResult*>(userData));
}

int YaraMatcher::callbackV4(YR_SCAN_CONTEXT*, int message, void* messageData, void* userData) {
  VDLogger& log = callbackLogger("YaraRuleMatchV4");
  if (userData == nullptr) {
    log.critical("Aborting YARA callbackV4 due to bad user data", true);
    return CALLBACK_ERROR;
  }
  return handleMessage(log, message, messageData, *static_cast<YaraScanResult*>(userData));
}

}  // namespace valdrin
