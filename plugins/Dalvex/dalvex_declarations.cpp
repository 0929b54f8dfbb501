/*
 * Builds the list of what to look for: a service, processes by path fragment, and the programs a
 * crontab names. All of them use one YARA rule, and the service and crontab entries share the same
 * executable conditions. The service entry also carries two callbacks that turn a matched job into
 * further file declarations, so those depend on the job and are not part of the fixed list.
 */
#include "plugins/Dalvex/dalvex_declarations.h"

#include <exception>

#include "dsl/conditions/yara_rule_cache.h"
#include "dsl/files/file_declaration.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/path_protocols.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/utilities/tilde.h"
#include "framework/system/servio/servio_protocols.h"
#include "plugins/Dalvex/certificate_arguments.h"
#include "plugins/Dalvex/certificate_placement.h"
#include "plugins/Dalvex/crontab_reader.h"
#include "plugins/Dalvex/string_table.h"
#include "plugins/frame/string_constants.h"

namespace valdrin::dalvex {

using namespace valdrin::dsl;

namespace {

// The static is built on the first call and kept, so later calls return a reference to the same
// string.
const std::string& ruleSource() {
  static const std::string rule = makeStringConstant(table::stringTableEntry0);
  return rule;
}

// The type part of the MIME description, whatever its character encoding
// ("text/plain; charset=us-ascii").
Value plainTextMime() { return Value::Pattern("^text/plain(;|$)"); }

}  // namespace

std::shared_ptr<YaraMatcherProtocol> dalvexRule() { return yaraMatcher(ruleSource()); }

FileConditions dalvexExecutableConditions() {
  return fileConditions(FileMacho(true), FileNotarised(false), FileYara(dalvexRule()));
}

std::vector<AnyRemediationConvertible> certificateFilesFromArguments(
    const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) {
  std::vector<AnyRemediationConvertible> files;
  if (!job) return files;
  const auto place = certificatePlaceOf(job);
  for (const auto& path : certificatePathsFromArguments(job->arguments())) {
    // A name that is not absolute would be taken from wherever this process
    // happens to stand.
    if (!path.starts_with('/')) continue;
    // The two declarations for a path expect opposite placement answers, so an unchanged file can
    // meet only one of them. Without a known place the deleting one is left out, and the default
    // place below has empty folders, which makes every path non-deletable.
    if (place) {
      files.emplace_back(File(path, FilePath(Value::StringSuffix(".pem")), FileMime(plainTextMime()),
                              CertificatePlacement(*place, true)));
    }
    // Anywhere else it is only reported, whether or not it can be read.
    files.emplace_back(File(path, FilePath(Value::StringSuffix(".pem")),
                            CertificatePlacement(place.value_or(CertificatePlace{}), false))
                           .reportOnly());
  }
  return files;
}

std::vector<AnyRemediationConvertible> neighbourFilesOfExecutable(
    const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) {
  std::vector<AnyRemediationConvertible> files;
  try {
    const auto files_api = VDAPI().file();
    if (!job || !files_api) return files;
    const auto folder = files_api->getEntry(job->executable()->getURL().deletingLastPathComponent());
    for (const auto& child : folder->asDirectory()->getChildren()) {
      files.emplace_back(File(child->getPath(), dalvexExecutableConditions()));
    }
  } catch (const std::exception&) {
    // Entries gathered before the exception are dropped too, so a listing that fails halfway
    // yields nothing.
    return {};
  }
  return files;
}

Remediations dalvexDeclarations() {
  return Remediations(
      Service(ServiceExecutable(dalvexExecutableConditions()))
          .onMatch(certificateFilesFromArguments)
          .onMatch(neighbourFilesOfExecutable)
          .followUps(Proxy(kLoopbackProxyHosts, kLoopbackProxyPorts)),
      forEach(kProcessPathFragments,
              [](const std::string& fragment) {
                // A path with two fragments, such as /tmp/Install.command, meets the path
                // condition of two declarations.
                return remediations(Process(ProcessIsNotarised(false),
                                            ProcessMainExecutable(FilePath(Value::StringContains(fragment)),
                                                                  FileYara(dalvexRule()))));
              }),
      forEach(crontabExecutables(expandingTildeInPath(kCrontabPath)), [](const std::string& path) {
        // The crontab is read while the list is built, so a program added to it later is not in a
        // list that already exists.
        return remediations(File(path, dalvexExecutableConditions()));
      }));
}

}  // namespace valdrin::dalvex
