/*
 * Turns the table's hashes into process declarations and runs them through a remediator, whose
 * outcome becomes the plugin's completion status.
 */
#include "plugins/Korbrisk/korbrisk_plugin.h"

#include "plugins/Korbrisk/string_table.h"
#include "plugins/frame/remediation_run.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {

dsl::Remediations korbriskDeclarations() {
  using namespace dsl;
  // Hashes are compared without regard to case, so they are kept as written.
  const auto hashes = stringListFromTable(table::stringTableCount, table::stringTableEntry);
  // Each hash gets its own record, since a process has just one of them: two hashes give two
  // records, and matching either is enough.
  return Remediations(forEach(hashes, [](const std::string& hash) {
    return remediations(Process(ProcessCDHash(hash)).deleteExecutable());
  }));
}

ValdrinPluginCompletionStatus KorbriskPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                  const std::optional<vorne::Dictionary>&) {
  KorbriskRemediator remediator(statusReports_, korbriskDeclarations());
  return runRemediator(remediator);
}

}  // namespace valdrin
