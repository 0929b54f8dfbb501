/*
 * Compiles the detection rule once at construction and turns each run into two stages: searching,
 * then remediation. The searches fill one RunFindings value, and the declarations are built from
 * it and the rule, so every search has to finish before the remediator is made. Configuration hits
 * are also sent as path events along the way, while name hits pass a signature filter first.
 */
#include "plugins/Cindrel/cindrel_plugin.h"

#include <cstdio>
#include <cstdlib>

#include "dsl/executor/remediator.h"
#include "framework/files/path/path_api.h"
#include "framework/files/yara/yara_api.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/codesign/code_signature_protocol.h"
#include "platform/confstr/confstr.h"
#include "platform/metadatasearch/metadata_query.h"
#include "plugins/Cindrel/cindrel_declarations.h"
#include "plugins/Cindrel/cindrel_searches.h"
#include "plugins/Cindrel/cindrel_table.h"
#include "plugins/frame/remediation_run.h"

namespace valdrin {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;
using CindrelRemediator = dsl::BasicRemediator;

// Ends the process by abort(), not by an exception, so the calls inside the try block of
// compiledRule() are not caught by its own handler. Being noreturn, it also lets that function end
// without a return after the handler.
[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "Fatal error: CindrelPlugin/CindrelPlugin: %s\n", why.c_str());
  std::abort();
}

std::shared_ptr<YaraMatcherProtocol> compiledRule() {
  auto yara = VDAPI().yara();
  if (!yara) stop("no YARA API");
  try {
    auto matcher = yara->fromRuleString(cindrel::ruleSource());
    if (!matcher) stop("the rule gave no matcher");
    return matcher;
  } catch (const std::exception&) {
    // The compiler's text may quote the rule, which stays out of every log.
    stop("the rule does not compile");
  }
}

vorne::Array localComputer() { return vorne::Array{vorne::Value(vorne::metadata::kQueryScopeComputer)}; }

}  // namespace

CindrelPlugin::CindrelPlugin() : FramePlugin("CINDREL", 2), cindrelRule_(compiledRule()) {}

std::optional<vorne::FileURL> CindrelPlugin::userCacheDirectory() {
  return cindrel::userCacheDirectoryFrom(
      [](int name, char* buffer, std::size_t length) { return vorne::confstr(name, buffer, length); });
}

ValdrinPluginCompletionStatus CindrelPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                 const std::optional<vorne::Dictionary>&) {
  auto& hub = VDAPI();
  cindrel::RunFindings found;

  // Configuration files: each reported as found, and removed below.
  found.configurationHits = hub.file()->search(cindrel::configurationPredicate(cindrel::configurationPathPattern()),
                                               localComputer());
  for (const auto& hit : found.configurationHits) {
    auto event = hub.event()->getPathEvent(hit);
    event->setStatus(ValdrinPluginCompletionStatus(Code::Success, "CINDREL config found"));
    event->setAction(KorvathPathEventAction::Report);
    event->send();
  }

  const auto nameHits = hub.file()->search(cindrel::namesPredicate(cindrel::fileNames()), localComputer());
  // Raw name hits must not reach the declarations: the filter drops folders and files signed by
  // the platform's maker.
  found.nameHitPaths = cindrel::removableNameHits(nameHits, *hub.codeSignature());

  // Without a usable cache folder the field stays as it was constructed and the run goes on with
  // the other findings.
  if (const auto cache = userCacheDirectory()) {
    found.cacheFilePath = cache->appendingPathComponent(cindrel::cacheFileName()).path();
  }

  CindrelRemediator remediator(statusReports_, cindrel::declarations(cindrelRule_, found));
  return runRemediator(remediator);
}

}  // namespace valdrin
