/*
 * Follows a job to its script, from the script's folder to a Base64 payload, and decodes that
 * payload in memory to look for the loader markers. A job that fails at a step is skipped and the
 * loop goes on with the next. The payload's folder, compared by its text, then decides whether a
 * whole folder or one file is listed for removal.
 */
#include "engine/families/HaskeretFamilyD/haskeret_family_d.h"

#include <string_view>

#include "engine/core/logging/engine_log.h"
#include "engine/families/HaskeretFamilyA/haskeret_family.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "framework/runtime/utilities/base64.h"

namespace valdrin::engine {

namespace haskeret_d {

// Walks the path from the left and remembers having passed "Applications", so the order counts:
// "/Applications/Foo.app/Contents" is inside, "/Foo.app/Applications/x" is not.
bool liesInApplicationBundle(const std::string& folder) {
  const auto parts = splitOnSlash(folder);
  bool belowApplications = false;
  for (const auto& part : parts) {
    if (part == "Applications") belowApplications = true;
    // A name of more than four characters is asked for because ".app" alone names no bundle.
    if (belowApplications && part.size() > 4 && part.ends_with(".app")) return true;
  }
  return false;
}

}  // namespace haskeret_d

namespace {

// The application-folder pattern "/Applications/.+", searched anywhere in the
// path: "/Applications/" followed by a character that is not a line break.
bool inApplicationFolder(const std::string& folder) {
  constexpr std::string_view kApplications = "/Applications/";
  // Goes on to later occurrences when nothing usable follows the first. "/Applications" itself
  // lacks the closing slash and does not count.
  for (auto at = folder.find(kApplications); at != std::string::npos; at = folder.find(kApplications, at + 1)) {
    const auto next = at + kApplications.size();
    if (next < folder.size() && folder[next] != '\n' && folder[next] != '\r') return true;
  }
  return false;
}

}  // namespace

HaskeretFamilyD::HaskeretFamilyD(bool isRoot) : JobQueryFamily(isRoot) { setFamilyName("UVQ.Haskeret.D"); }

RemediationList HaskeretFamilyD::secondaryCheck() {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  bool found = false;
  const FileSystemUtils::PatternList scriptMarker = {vorne::Value(std::string(haskeret_d::kScriptMarker))};
  const FileSystemUtils::PatternList payloadMarker = {vorne::Value(std::string(haskeret_d::kPayloadMarker))};
  for (const auto& job : jobsWith(haskeret::jobArguments(), haskeret::jobKeys())) {
    const auto read = programArgumentsOf(*job);
    if (!read) continue;
    const std::vector<std::string>& arguments = *read;
    // The program and at least four arguments after it.
    if (arguments.size() < 5) continue;
    const std::string& program = arguments.front();
    if (!FileSystemUtils::fileContainsAll(program, scriptMarker, 0, haskeret_d::kScriptSizeLimit)) continue;
    const auto payload = haskeret::findFileInProgramFolder(familyName(), parentPath(program), payloadMarker,
                                                           haskeret_d::kPayloadSizeLimit);
    if (!payload) continue;
    // The search matched only the encoded marker; the loader markers show up after decoding, so
    // the file is read again whole.
    const auto text = FileSystemUtils::readFileData(*payload, 0, haskeret_d::kPayloadSizeLimit);
    if (!text) {
      logError("Error reading data of file " + FileSystemUtils::fileName(*payload));
      continue;
    }
    const auto decoded =
        decodeBase64IgnoringOtherBytes(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!decoded) {
      logError("Error decoding data of file " + FileSystemUtils::fileName(*payload));
      continue;
    }
    // Standardized before the folder tests, which see only text: a ".." could otherwise make a
    // folder elsewhere look like one below "/Applications/".
    const std::string folder = haskeret::lexicallyStandardized(parentPath(*payload));
    if (!FileSystemUtils::dataContainsAll(*decoded, haskeret::loaderMarkers()) || !inApplicationFolder(folder)) {
      continue;
    }
    agents->addPath(job->plistPath());
    if (haskeret_d::liesInApplicationBundle(folder)) {
      files->addPath(folder);
    } else {
      logError(familyName(), "The payload's folder " + folder +
                                 " is not inside an application bundle; deleting the payload file alone");
      // The folder may hold unrelated applications, so it must not be listed here.
      files->addPath(haskeret::lexicallyStandardized(*payload));
    }
    found = true;
  }
  if (!found) return {};
  return {agents, files};
}

}  // namespace valdrin::engine
