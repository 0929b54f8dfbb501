/*
 * Turns what a run found into one set of removals. Paths from the table have their tilde expanded,
 * while those from the run are used as they were found.
 */
#include "plugins/Cindrel/cindrel_declarations.h"

#include "dsl/builders/builders.h"
#include "framework/runtime/utilities/tilde.h"
#include "plugins/Cindrel/cindrel_table.h"

namespace valdrin::cindrel {

using namespace valdrin::dsl;

// Tilde paths resolve against the user the plugin runs as, from the user
// database (expandingTildeInPath), never from the environment.
Remediations declarations(const std::shared_ptr<YaraMatcherProtocol>& rule, const RunFindings& found) {
  // The order written here is not the order executed: the three plain files come first, then the
  // service, then whatever the loops and the `when` add, in their own order.
  return Remediations(
      Service(ExecutableYara(rule)),
      forEach(fixedPaths(), [](const std::string& path) { return remediations(File(expandingTildeInPath(path))); }),
      when(found.cacheFilePath.has_value(), [&] { return remediations(File(*found.cacheFilePath)); }),
      forEach(found.configurationHits,
              [](const std::shared_ptr<VDPluginPathProtocol>& hit) { return remediations(File(hit->getPath())); }),
      forEach(found.nameHitPaths, [](const std::string& path) { return remediations(File(path)); }),
      File(expandingTildeInPath(removedPath())),
      File(expandingTildeInPath(pathRemovedWhenMatching()), FileYara(rule)),
      File(expandingTildeInPath(lastRemovedPath())));
}

}  // namespace valdrin::cindrel
