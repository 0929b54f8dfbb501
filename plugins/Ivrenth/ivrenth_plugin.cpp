#include "plugins/Ivrenth/ivrenth_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "dsl/conditions/yara_rule_cache.h"
#include "framework/runtime/utilities/tilde.h"
#include "platform/predicate/predicate.h"
#include "plugins/Ivrenth/string_table.h"
#include "plugins/frame/remediation_run.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

// The texts that failed are the plugin's detection data: the message names
// only which one.
[[noreturn]] void stop(const char* why) {
  std::fprintf(stderr, "Fatal error: IvrenthPlugin: %s\n", why);
  std::abort();
}

const std::string& firstPath() {
  static const std::string path = makeStringConstant(table::stringTableEntry0);
  return path;
}

const std::string& queryFormat() {
  static const std::string format = makeStringConstant(table::stringTableEntry2);
  return format;
}

const std::string& thirdPath() {
  static const std::string path = makeStringConstant(table::stringTableEntry3);
  return path;
}

const std::string& fourthPath() {
  static const std::string path = makeStringConstant(table::stringTableEntry4);
  return path;
}

// Compiled once, through the hub's YARA API.
const std::shared_ptr<YaraMatcherProtocol>& ivrenthRule() {
  static const std::shared_ptr<YaraMatcherProtocol> rule = [] {
    try {
      auto matcher = dsl::yaraMatcher(makeStringConstant(table::stringTableEntry1));
      if (!matcher) stop("the rule gave no matcher");
      return matcher;
    } catch (const std::exception&) {
      // The compiler's text may quote the rule, which stays out of every log.
      stop("the rule does not compile");
    }
  }();
  return rule;
}

// The query's format text stands alone: it takes no arguments.
const vorne::Predicate& ivrenthQuery() {
  static const vorne::Predicate predicate = [] {
    try {
      return vorne::Predicate::compile(queryFormat());
    } catch (const std::exception&) {
      stop("the query does not parse");
    }
  }();
  return predicate;
}

}  // namespace

dsl::Remediations ivrenthDeclarations() {
  using namespace dsl;
  return Remediations(File(expandingTildeInPath(firstPath()), FileYara(ivrenthRule())),
                      File(ivrenthQuery(), FileYara(ivrenthRule())),
                      File(expandingTildeInPath(thirdPath())),
                      File(expandingTildeInPath(fourthPath())));
}

ValdrinPluginCompletionStatus IvrenthPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                 const std::optional<vorne::Dictionary>&) {
  IvrenthRemediator remediator(statusReports_, ivrenthDeclarations());
  return runRemediator(remediator);
}

}  // namespace valdrin
