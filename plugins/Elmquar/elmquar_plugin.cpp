/*
 * Turns the table's string lists and two YARA rules into remediation declarations and hands them
 * to a remediator. Each run builds the declarations afresh, which reads the lists, lists the
 * search folders and compiles any rule not compiled yet, all before the remediator starts. The
 * compiled matchers are kept in function statics and shared by later runs in the same process.
 * Failures are treated differently: a rule that cannot be compiled ends the process, while a
 * folder that cannot be listed only adds no declarations.
 */
#include "plugins/Elmquar/elmquar_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "framework/files/path/path_api.h"
#include "framework/files/path/path_protocols.h"
#include "framework/files/yara/yara_api.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/utilities/tilde.h"
#include "plugins/Elmquar/string_table.h"
#include "plugins/frame/remediation_run.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {

using namespace dsl;

namespace elmquar {
namespace {

// Bounds of the payload files and of the search folders' children.
constexpr std::int64_t kPayloadMinimumSize = 1000;
// Inclusive: of the test infection's payloads, the one of 2000 bytes is deleted and the one of
// 2001 is kept.
constexpr std::int64_t kPayloadMaximumSize = 2000;
// 200 * 1024, also inclusive: a marked executable of 204800 bytes is deleted, one of 204801 is
// kept.
constexpr std::int64_t kDroppedExecutableMaximumSize = 204800;

// Without its rules the plugin would remove nothing it should. The
// compiler's own message can quote the rule, so only the kind of failure is
// told.
[[noreturn]] void stopWithoutRule(const char* which, const std::string& reason) {
  std::fprintf(stderr, "Fatal error: ElmquarPlugin/ElmquarPlugin: %s cannot be compiled: %s\n", which,
               reason.c_str());
  std::abort();
}

std::shared_ptr<YaraMatcherProtocol> compileRule(StringTableGetter source, const char* which) {
  const std::string rule = makeStringConstant(source);
  const auto yara = VDAPI().yara();
  if (!yara) stopWithoutRule(which, "the hub has no YARA API");
  try {
    // A null matcher ends the process here through abort, which throws nothing, so the handler
    // below sees only exceptions from the YARA call.
    auto matcher = yara->fromRuleString(rule);
    if (!matcher) stopWithoutRule(which, "no matcher");
    return matcher;
  } catch (const std::exception&) {
    stopWithoutRule(which, "the YARA API refused it");
  }
}

const char* elmquarRuleSource1() { return table::stringTableEntry0(); }
const char* elmquarRuleSource2() { return table::stringTableEntry1(); }

// The folder's immediate children, each tested as a dropped executable; a
// folder that is missing or cannot be listed gives nothing.
RemediationList droppedExecutables(const std::string& directory) {
  std::vector<std::shared_ptr<VDPluginPathProtocol>> children;
  try {
    const auto folder = VDAPI().file()->getEntry(directory)->asDirectory();
    // A null folder counts as an empty one, so the remaining search folders are still handled.
    if (!folder) return {};
    children = folder->getChildren();
  } catch (const std::exception&) {
    return {};
  }
  // Children of subfolders are not visited: the test infection's nested/agent stays although it
  // carries the marker.
  return forEach(children, [](const std::shared_ptr<VDPluginPathProtocol>& child) {
    return remediations(File(child->getPath(), MaxFileSize(kDroppedExecutableMaximumSize), FileMacho(true),
                             FileYara(elmquarRule1())));
  });
}

}  // namespace

std::vector<std::string> processNames() {
  return stringListFromTable(table::processNameCount, table::processNameEntry);
}

std::vector<std::string> cdhashes() { return stringListFromTable(table::cdhashCount, table::cdhashEntry); }

std::vector<std::string> suspiciousFilePaths() {
  return stringListFromTable(table::filePathCount, table::filePathEntry, expandingTildeInPath);
}

std::vector<std::string> searchDirectories() {
  auto directories = stringListFromTable(table::directoryCount, table::directoryEntry, expandingTildeInPath);
  // With the error code a failed lookup gives an empty path instead of throwing, and the table's
  // folders are returned alone.
  std::error_code error;
  const auto temporary = std::filesystem::temp_directory_path(error);
  if (!error && !temporary.empty()) directories.push_back(temporary.string());
  return directories;
}

const std::shared_ptr<YaraMatcherProtocol>& elmquarRule1() {
  // The static is initialised once, even with concurrent callers, and the returned reference stays
  // valid for later runs.
  static const auto rule = compileRule(elmquarRuleSource1, "the first rule");
  return rule;
}

const std::shared_ptr<YaraMatcherProtocol>& elmquarRule2() {
  static const auto rule = compileRule(elmquarRuleSource2, "the second rule");
  return rule;
}

FileConditions elmquarRule1Conditions() { return fileConditions(FileYara(elmquarRule1())); }
FileConditions elmquarRule2Conditions() { return fileConditions(FileYara(elmquarRule2())); }

Remediations elmquarDeclarations() {
  return Remediations(
      forEach(cdhashes(),
              [](const std::string& cdhash) {
                // Both must hold: a listed cdhash whose main executable does not match the first
                // rule is left alone.
                return remediations(
                    Process(ProcessCDHash(cdhash), ProcessMainExecutable(elmquarRule1Conditions())).deleteExecutable());
              }),
      forEach(processNames(),
              [](const std::string& name) {
                // The two declarations overlap on purpose. A named process that is unsigned and
                // marked matches both, so it is reported and its executable deleted; an unmarked
                // one, such as a renamed /bin/sleep, matches only the first and keeps running.
                return remediations(
                    Process(ProcessName(Value::String(name)), ProcessIsNotarised(false), ProcessIsOrvelSigned(false))
                        .reportOnly(),
                    Process(ProcessName(Value::String(name)), ProcessIsOrvelSigned(false),
                            ProcessMainExecutable(elmquarRule1Conditions()))
                        .deleteExecutable());
              }),
      forEach(suspiciousFilePaths(),
              [](const std::string& path) {
                // The second rule is tested on the decoded bytes, and no key is given here; the
                // size limits apply to the file as stored.
                return remediations(File(expandingTildeInPath(path), MinFileSize(kPayloadMinimumSize),
                                         MaxFileSize(kPayloadMaximumSize),
                                         FileSingleByteXor(elmquarRule2Conditions())));
              }),
      forEach(searchDirectories(), [](const std::string& directory) { return droppedExecutables(directory); }));
}

}  // namespace elmquar

ValdrinPluginCompletionStatus ElmquarPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                 const std::optional<vorne::Dictionary>&) {
  ElmquarRemediator remediator(statusReports_, elmquar::elmquarDeclarations());
  return runRemediator(remediator);
}

}  // namespace valdrin
