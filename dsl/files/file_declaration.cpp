/*
 * Turns a file declaration into remediation records and supplies the hub's path API where the
 * caller passes none.
 */
#include "dsl/files/file_declaration.h"

#include "framework/files/path/path_api.h"
#include "framework/runtime/hub/api_helpers_protocol.h"

namespace valdrin::dsl {

std::shared_ptr<VDPluginPathProtocol> File::entryFor(const std::string& path) { return VDAPI().file()->getEntry(path); }

RemediationList File::asRemediations() const {
  RemediationList records;
  records.reserve(paths.size());
  // Each path gets its own record with the same conditions and report-only flag; no paths give no
  // records.
  for (const auto& entry : paths) {
    records.emplace_back(FileRemediation{.reportOnly = reportOnlyBool, .conditions = conditions, .filepath = entry});
  }
  return records;
}

std::vector<File> File::expand(std::vector<File> files) { return expand(std::move(files), *VDAPI().file()); }

}  // namespace valdrin::dsl
