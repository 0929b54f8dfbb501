/*
 * Looks for the family in two steps, and only as root: a rule matched against process memory, then
 * a report-only record of processes by their loaded libraries. Both steps add to the same
 * statusReports_, and the remediator's run, which comes last, gives the completion status. The
 * rule and the library paths are made from the string table on first use and kept in function
 * statics. A rule that cannot be made into a matcher aborts the process.
 */
#include "plugins/Hollarn/hollarn_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "framework/files/yara/yara_api.h"
#include "framework/files/yara/yara_matcher.h"
#include "plugins/Hollarn/hollarn_memory_scan.h"
#include "plugins/Hollarn/string_table.h"
#include "plugins/frame/remediation_run.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

[[noreturn]] void stop(const char* why) {
  std::fprintf(stderr, "Fatal error: HollarnPlugin/memoryScanMatcher: %s\n", why);
  std::abort();
}

// stop() aborts rather than throws, so the call inside the try is not caught below, and the
// function returns only with a non-null matcher.
std::shared_ptr<YaraMatcherProtocol> compileMemoryScanRule() {
  const auto yara = VDAPI().yara();
  if (!yara) stop("no YARA API");
  try {
    auto matcher = yara->fromRuleString(makeStringConstant(table::stringTableEntry0));
    if (!matcher) stop("the rule gave no matcher");
    return matcher;
  } catch (const std::exception&) {
    // The compiler's text may quote the rule, which stays out of every log.
    stop("the rule does not compile");
  }
}

// Compiled once, when the first region is scanned.
YaraMatcherProtocol& memoryScanMatcher() {
  static const std::shared_ptr<YaraMatcherProtocol> matcher = compileMemoryScanRule();
  return *matcher;
}

// The entry must be 0 to 3. The table's entry 0 is the memory rule, so the paths are shifted by
// one: libraryPath(0) gives stringTableEntry1.
const std::string& libraryPath(int entry) {
  static const std::string paths[] = {
      makeStringConstant(table::stringTableEntry1), makeStringConstant(table::stringTableEntry2),
      makeStringConstant(table::stringTableEntry3), makeStringConstant(table::stringTableEntry4)};
  return paths[entry];
}

}  // namespace

dsl::Remediations hollarnDeclarations() {
  using namespace dsl;
  // Every condition must hold: not signed by the platform's maker, and an
  // image loaded at each of the four paths.
  return Remediations(Process(ProcessIsOrvelSigned(false), HasLoadedLibrary(Value::String(libraryPath(0))),
                              HasLoadedLibrary(Value::String(libraryPath(1))),
                              HasLoadedLibrary(Value::String(libraryPath(2))),
                              HasLoadedLibrary(Value::String(libraryPath(3))))
                          .reportOnly());
}

void HollarnPlugin::scanProcessMemory() {
  auto log = logger();
  // Passes the function, not its result, so the rule is not compiled until the scan asks for it.
  hollarn::scanProcessMemory(VDAPI(), memoryScanMatcher, statusReports_, log);
}

ValdrinPluginCompletionStatus HollarnPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                 const std::optional<vorne::Dictionary>&) {
  if (!VDAPI().isRoot()) return statusReports_.finalStatus();
  scanProcessMemory();
  logger().debug("Running Hollarn LoadedLibrary Scanner", false);
  HollarnScanner scanner(statusReports_, hollarnDeclarations());
  return runRemediator(scanner);
}

}  // namespace valdrin
