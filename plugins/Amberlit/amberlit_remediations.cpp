/*
 * Builds the list of declarations by pairing the rule sets and name patterns with what they apply
 * to and whether a match is removed or reported. The folder searches depend on the folders found
 * at the moment of the call, so the list can differ between runs.
 */
#include "plugins/Amberlit/amberlit_remediations.h"

#include <cstdint>
#include <string>

#include "dsl/builders/builders.h"
#include "dsl/conditions/app_extension_conditions.h"
#include "dsl/conditions/file_conditions.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "plugins/Amberlit/amberlit_data.h"
#include "plugins/Amberlit/app_folders.h"

namespace valdrin {
namespace {

using namespace dsl;

// Bounds the two searches that try rules; the search by name alone has no size limit. A file of
// exactly this size is still tried.
constexpr std::int64_t kMaximumPayloadSize = 2097152;  // 2 MiB
constexpr std::int64_t kSearchDepth = 7;

// The three searches of one suspicious folder, as one block.
RemediationList folderSearches(const std::string& folder) {
  return remediations(
      File(FileSearch{.searchDir = folder, .regexps = {amberlitNamePattern3()}, .depth = kSearchDepth},
           MaxFileSize(kMaximumPayloadSize), FileYara(amberlitRules0())),
      File(FileSearch{.searchDir = folder, .regexps = {amberlitNamePattern3()}, .depth = kSearchDepth},
           MaxFileSize(kMaximumPayloadSize), FileYara(amberlitRules2()))
          .reportOnly(),
      File(FileSearch{.searchDir = folder, .regexps = {amberlitNamePattern4()}, .depth = kSearchDepth}).reportOnly());
}

}  // namespace

Remediations amberlitRemediations() {
  // The second rule set removes an extension only together with the script rules; either one alone
  // falls to the report-only declarations below. The folder scan sits inside a lambda, so building
  // this list does not by itself start it.
  return Remediations(
      LorwynAppExtension(ExtensionBinaryYara(amberlitRules0())),
      LorwynAppExtension(ExtensionBinaryYara(amberlitRules2()), JavaScriptYara(amberlitRules1())),
      LorwynAppExtension(JavaScriptYara(amberlitRules1())).reportOnly(),
      LorwynAppExtension(ExtensionBinaryYara(amberlitRules2())).reportOnly(),
      when(VDAPI().isRoot(), [] { return forEach(unnotarizedAppFolders(), folderSearches); }));
}

}  // namespace valdrin
