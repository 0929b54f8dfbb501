/*
 * Finds the implant by text in files below maxFileSize, starting from root's login hook and from
 * jobs whose arguments are a single program. secondaryCheck drives it: in the root run it first
 * hands the login-window preferences to checkLoginHook, then in either run the matching jobs go to
 * checkAgents. Both put each candidate through directTest and through stagerTest once per start
 * marker, and answer the paths to report with their remediations. The paths are reported in the
 * order found, while remediations are kept in the root run alone and dropped when they hold
 * nothing.
 */
#include "engine/families/Family127eaa6/family_127eaa6.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "engine/core/logging/engine_log.h"
#include "engine/core/reports/event_report.h"
#include "engine/core/reports/reporting_manager.h"
#include "engine/utilities/matching/byte_patterns.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/plist/fs_utils_error.h"
#include "framework/runtime/utilities/base64.h"

namespace valdrin::engine {
namespace {

// Two alternative markers, each plain and in its three Base64 alignments. A hit here counts only
// together with one from kGroup2.
constexpr std::array<std::string_view, 8> kGroup1{
    Family127eaa6::payloadString1A,          Family127eaa6::payloadString1AencodingA,
    Family127eaa6::payloadString1AencodingB, Family127eaa6::payloadString1AencodingC,
    Family127eaa6::payloadString1B,          Family127eaa6::payloadString1BencodingA,
    Family127eaa6::payloadString1BencodingB, Family127eaa6::payloadString1BencodingC};
constexpr std::array<std::string_view, 4> kGroup2{Family127eaa6::payloadString2, Family127eaa6::payloadString2encodingA,
                                                  Family127eaa6::payloadString2encodingB,
                                                  Family127eaa6::payloadString2encodingC};

template <size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& markers) {
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view marker) { return text.find(marker) != std::string_view::npos; });
}

// The job's program may be a link malware planted to make the root run delete
// something else: only a regular file itself is removed.
bool isRemovableProgram(const std::string& path) {
  // lstat describes the link itself, where stat would describe its target and let a link pass as a
  // regular file. A failed call, as for a path that is gone, also means not removable.
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

// The lambda defers the job lookup to secondaryCheck, so the jobs are read at the check and not at
// construction.
Family127eaa6::Family127eaa6(bool isRoot)
    : Family127eaa6(isRoot, kLoginWindowPreferences,
                    [](const std::vector<std::string>& arguments, const std::vector<std::string>& keys) {
                      return PlistStore::plists(arguments, keys);
                    }) {}

Family127eaa6::Family127eaa6(
    bool isRoot, std::string loginWindowPreferences,
    std::function<PlistStore::Plists(const std::vector<std::string>&, const std::vector<std::string>&)> jobs)
    : FileAndAgentFamily(isRoot), loginWindowPreferences_(std::move(loginWindowPreferences)), jobs_(std::move(jobs)) {
  setFamilyName("UVQ.127eaa6");
}

bool Family127eaa6::directTest(const std::string& path) const {
  return FileSystemUtils::fileContainsAll(path, {importStringC, payloadString1B, payloadString2}, 0, maxFileSize);
}

bool Family127eaa6::stagerTest(const std::string& path, const std::string& startMarker) const {
  // A file that is too large or lacks the marker ends here without a log entry, so the error below
  // is about a file that could be read a moment before.
  if (!FileSystemUtils::fileContainsAll(path, {startMarker}, 0, maxFileSize)) return false;
  // Read again under the same limit: the file may have grown since.
  const auto data = FileSystemUtils::readFileData(path, 0, maxFileSize);
  if (!data) {
    logError(familyName(), "Error reading data of file " + FileSystemUtils::fileName(path));
    return false;
  }
  const std::string_view content(reinterpret_cast<const char*>(data->data()), data->size());
  const auto start = content.find(startMarker);
  // The marker is searched anew because the second read may differ from the first.
  if (start == std::string_view::npos) return false;
  const auto payloadStart = start + startMarker.size();
  // Searching from payloadStart keeps the marker's own last quote from serving as the end marker's
  // first. With the 41-byte marker at 0 followed by "))", a search from start would find 40, and
  // 40 - 41 would wrap to a huge length.
  const auto end = content.find(endMarkerString, payloadStart);
  if (end == std::string_view::npos) return false;
  // The payload is matched as the encoded text it is, never decoded.
  const auto payload = content.substr(payloadStart, end - payloadStart);
  if (!isValidUtf8(payload)) return false;
  // The groups may match in different alignments, since each marker's place in the payload decides
  // its own.
  return containsAny(payload, kGroup1) && containsAny(payload, kGroup2);
}

// The second half of the findings stays empty, which is what keeps a login hook from being
// removed.
Family127eaa6::Findings Family127eaa6::checkLoginHook(const Plist& plist) {
  Findings findings;
  const auto hook = plist.stringValue("LoginHook");
  if (!hook) return findings;
  auto& urls = findings.first;
  if (FileSystemUtils::fileExists(*hook) && directTest(*hook)) {
    urls.push_back(*hook);
    urls.push_back(plist.plistPath());
  }
  // No match ends the checks: a hook matching directly and under one marker is listed twice, each
  // time with its preference file.
  for (const char* marker : {importStringA, importStringB}) {
    if (!stagerTest(*hook, marker)) continue;
    urls.push_back(*hook);
    urls.push_back(plist.plistPath());
  }
  return findings;
}

Family127eaa6::Findings Family127eaa6::checkAgents(const PlistStore::Plists& plists) {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  Findings findings;
  auto& urls = findings.first;
  for (const auto& plist : plists) {
    std::vector<std::string> arguments;
    try {
      arguments = plist->programArguments();
    } catch (const FSUtils&) {
      continue;
    }
    // A job such as "/bin/sh script" is passed over, even if the script would match.
    if (arguments.size() != 1) continue;
    const std::string program = tildeExpanded(arguments.front());
    if (!FileSystemUtils::fileExists(program)) continue;
    // Runs once per match. A program that is a link still loses its job, but the link stays.
    const auto remove = [&] {
      agents->addPath(plist->plistPath());
      if (isRemovableProgram(program)) files->addPath(program);
    };
    if (directTest(program)) {
      urls.push_back(plist->plistPath());
      urls.push_back(program);
      remove();
    }
    // Here the program precedes the plist, the reverse of the direct match above; the order of the
    // reports follows from it.
    for (const char* marker : {importStringA, importStringB}) {
      if (!stagerTest(program, marker)) continue;
      urls.push_back(program);
      urls.push_back(plist->plistPath());
      remove();
    }
  }
  findings.second = {agents, files};
  return findings;
}

RemediationList Family127eaa6::secondaryCheck() {
  std::vector<std::string> urls;
  RemediationList remediations;
  const auto take = [&](Findings findings) {
    urls.insert(urls.end(), findings.first.begin(), findings.first.end());
    if (isRoot()) remediations.insert(remediations.end(), findings.second.begin(), findings.second.end());
  };
  if (isRoot()) {
    try {
      take(checkLoginHook(Plist(loginWindowPreferences_)));
    } catch (const FSUtils&) {
      // No readable preference file under the limit: nothing to examine.
    }
  }
  if (const auto jobs = jobs_({}, {"ProgramArguments", "RunAtLoad", "KeepAlive"}); !jobs.empty())
    take(checkAgents(jobs));
  for (const auto& url : urls)
    ZNKReportingManager::shared().submitReport(ZNKEventReport::makeReport(
        url, std::string(eventTypeDetection), std::string(eventStatusDetected), familyName()));
  // checkAgents answers both removals even when one has no paths, as when the matched programs are
  // all links.
  std::erase_if(remediations, [](const auto& remediation) { return !remediation->needsRemediation(); });
  return remediations;
}

}  // namespace valdrin::engine
