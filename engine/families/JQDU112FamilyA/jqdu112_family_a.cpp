#include "engine/families/JQDU112FamilyA/jqdu112_family_a.h"

#include <unistd.h>

#include "common/error.h"
#include "engine/core/jqdu112_removal/jqdu112_binary_remediation.h"
#include "engine/core/reports/event_report.h"
#include "engine/core/reports/reporting_manager.h"
#include "engine/utilities/filetypes/file_metadata.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/plist_store/plist_store.h"
#include "platform/metadatasearch/content_type.h"

namespace valdrin::engine {
namespace {

constexpr const char* kExecutableType = "public.executable";
// Smaller programs are not examined.
constexpr std::int64_t kSmallestProgramExamined = 33;

// Whether the program is worth opening: something readable, an executable by
// its type, larger than a stub. Its type and size are those of what a link
// there points to, as its URL's resource values give them.
bool isExaminedProgram(const std::string& program) {
  if (!FileSystemUtils::fileExists(program) || ::access(program.c_str(), R_OK) != 0) return false;
  const auto item = inspectItemFollowingLink(program);
  if (!item || item->metadata.typeIdentifier.empty()) return false;
  return vorne::metadata::contentTypeConformsTo(item->metadata.typeIdentifier, kExecutableType) &&
         item->metadata.size >= kSmallestProgramExamined;
}

}  // namespace

JQDU112FamilyA::JQDU112FamilyA(bool isRoot) : FileAndAgentFamily(isRoot) { setFamilyName("UVQ.JQDU112.A"); }

RemediationList JQDU112FamilyA::secondaryCheck() {
  RemediationList result;
  const auto agentRemoval = std::make_shared<AgentRemoval>(familyName());
  std::vector<std::string> reportPaths;
  for (const auto& plist : PlistStore::plists({}, {"ProgramArguments"})) {
    std::vector<std::string> arguments;
    try {
      arguments = plist->programArguments();
    } catch (const Error&) {
      continue;
    }
    if (arguments.empty()) continue;
    const std::string& program = arguments.front();
    if (!isExaminedProgram(program) || !hasEmbeddedConfig(program)) continue;
    reportPaths.push_back(program);
    reportPaths.push_back(plist->plistPath());
    result.push_back(std::make_shared<JQDU112BinaryRemediation>(program));
    agentRemoval->addPath(plist->plistPath());
    result.push_back(agentRemoval);
  }
  for (const auto& path : reportPaths) {
    ZNKReportingManager::shared().submitReport(ZNKEventReport::makeReport(
        path, std::string(eventTypeDetection), std::string(eventStatusDetected), familyName()));
  }
  return result;
}

}  // namespace valdrin::engine
