/*
 * Searches the programs of a user's jobs for a fixed set of byte sequences and queues the matching
 * ones for removal. The pattern table is built on first use and shared by later calls;
 * programMatches runs it against one file, and secondaryCheck feeds that search with the jobs that
 * pass its cheaper tests. Matches gather in one removal for programs and one for jobs, returned in
 * that order and only when something matched.
 */
#include "engine/families/Family1f26189/family1f26189.h"

#include <memory>
#include <string_view>

#include "engine/core/remediation/remediation.h"
#include "engine/utilities/matching/byte_patterns.h"
#include "engine/utilities/paths/file_listing.h"

namespace valdrin::engine {
namespace {

using namespace std::string_view_literals;

// Takes the view's own length, so NUL bytes inside and at the end of a pattern survive: the
// processInfo entry keeps 35 bytes, where a C string would end after 11.
vorne::Data bytes(std::string_view text) { return vorne::Data(text.begin(), text.end()); }

// A loop of the program's machine code, as bytes.
constexpr unsigned char kLoopBytes[] = {
    0x00, 0x00, 0x00, 0x83, 0x7d, 0xf4, 0x00, 0x7c, 0x28, 0x48, 0x63, 0x45, 0xf4, 0xf2, 0x48, 0x0f, 0x2a,
    0x04, 0xc3, 0xf2, 0x0f, 0x51, 0xc0, 0xf2, 0x0f, 0x2c, 0xc0, 0x48, 0x63, 0x4d, 0xf4, 0x88, 0x84, 0x0b,
    0x90, 0x00, 0x00, 0x00, 0x8b, 0x45, 0xf4, 0x83, 0xc0, 0xff, 0x89, 0x45, 0xf4, 0xeb, 0xd2, 0xeb, 0x00};

}  // namespace

const std::vector<vorne::Data>& Family1f26189::patterns() {
  static const std::vector<vorne::Data> table{
      bytes("1sys"sv),
      bytes("processInfo\0operatingSystemVersion\0"sv),
      bytes("_Gestalt"sv),
      bytes("_system"sv),
      bytes("_sysctl"sv),
      bytes("IOEthernetInterface\0IOPrimaryInterface\0IOPropertyMatch\0IOService\0IOMACAddress\0"
            "IOPlatformSerialNumber\0IOPlatformUUID\0"sv),
      vorne::Data(std::begin(kLoopBytes), std::end(kLoopBytes)),
  };
  return table;
}

Family1f26189::Family1f26189(bool isRoot) : JobQueryFamily(isRoot) { setFamilyName("VORNE.1f26189"); }

bool Family1f26189::programMatches(const std::string& path) const {
  static const FileSystemUtils::PatternList list(patterns().begin(), patterns().end());
  return FileSystemUtils::fileContainsAll(path, list, 0, kMaxProgramSize);
}

RemediationList Family1f26189::secondaryCheck() {
  if (isRoot()) return {};
  auto programs = std::make_shared<FileRemoval>(familyName());
  auto jobs = std::make_shared<AgentRemoval>(familyName());
  bool found = false;
  for (const auto& plist : jobsWith({}, {"Label", "ProgramArguments", "RunAtLoad"})) {
    const auto arguments = programArgumentsOf(*plist);
    // A job whose argument list can't be had, is empty or holds a second argument is passed over.
    if (!arguments || arguments->size() != 1) continue;
    const std::string& program = arguments->front();
    if (!FileSystemUtils::fileExists(program) || !programMatches(program)) continue;
    found = true;
    programs->addPath(program);
    jobs->addPath(plist->plistPath());
  }
  // With no match the caller gets an empty list, not two removals without paths.
  if (!found) return {};
  return {programs, jobs};
}

}  // namespace valdrin::engine
