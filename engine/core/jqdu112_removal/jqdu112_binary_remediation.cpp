/*
 * Removes one program and keeps a trace of what it was. The digest and the embedded configuration
 * are read from the file itself, so both steps must come before the deletion. Each step is
 * reported twice, to the action record under a real path and to the file-action log under the
 * flattened one. A digest or configuration that cannot be had does not stop the deletion.
 */
#include "engine/core/jqdu112_removal/jqdu112_binary_remediation.h"

#include <algorithm>

#include "engine/core/logging/file_action_log.h"
#include "engine/core/remediation/action_texts.h"
#include "engine/families/JQDU112FamilyA/jqdu112_detection_error.h"
#include "engine/families/JQDU112FamilyA/jqdu112_family_a.h"
#include "engine/utilities/hashes/hashes.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/removal/file_removal.h"
#include "platform/log/log.h"

namespace valdrin::engine {
namespace {

// Fills the digest's place in the fingerprint, so its fields keep their positions.
constexpr const char* kUnknownDigest = "Unknown";

// The program's digest, hashed in pieces from one descriptor: the file may
// have grown or been replaced since it was found, so it is never read whole.
std::string programDigest(const std::string& path) {
  const auto url = vorne::FileURL::fromPath(path);
  if (!url) return kUnknownDigest;
  return sha256Hex(*url).value_or(kUnknownDigest);
}

}  // namespace

// For example, "/tmp/a" becomes "__tmp__a".
std::string JQDU112BinaryRemediation::flattenedPath(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == '/') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

JQDU112BinaryRemediation::JQDU112BinaryRemediation(std::string binaryFilePath)
    : Remediation("UVQ.JQDU112.A"), binaryFilePath_(std::move(binaryFilePath)) {
  setNeedsRemediation(true);
}

const std::array<std::string_view, 2>& JQDU112BinaryRemediation::knownConfigDigests() {
  static constexpr std::array<std::string_view, 2> digests{
      "41c95375b0c4b6844b72927ff7f46b966200f0cf037e05c611a631fe90ba3644",
      "bf8c16b52eef49f284a4db288a77a87abbf0d4af6b09ff48f6f06c20ad5a0015",
  };
  return digests;
}

// The tail starts with ":" because callers append it directly to a path. A known block is
// shortened to a word, since its digest already identifies it.
std::string JQDU112BinaryRemediation::fingerprintTail(const std::string& fileDigest, const vorne::Data& config,
                                                      std::span<const std::string_view> known) {
  const std::string configDigest = sha256Hex(config);
  const bool isKnown = std::find(known.begin(), known.end(), configDigest) != known.end();
  return ":" + fileDigest + ":" + configDigest + ":" + (isKnown ? "known" : hexString(config));
}

void JQDU112BinaryRemediation::remediate() {
  vorne::log::Log::defaultLog()->write(vorne::log::Type::Default, "Taking action on " + binaryFilePath_);
  if (FileSystemUtils::fileExists(binaryFilePath_)) {
    const std::string expanded = replacingTildeWithHome(binaryFilePath_);
    const std::string flat = flattenedPath(expanded);
    const std::string fileDigest = programDigest(binaryFilePath_);

    actionRecord().emplace_back(expanded, std::string(actionLogText));
    logFileAction(flat, actionLogText);

    vorne::Data config;
    try {
      config = JQDU112FamilyA::readEmbeddedConfig(binaryFilePath_);
    } catch (const JQDU112FamilyADetectionError&) {
      // A failed read counts as no block: the fingerprint is skipped and the deletion goes on.
      config.clear();
    }
    if (!config.empty()) {
      const std::string tail = fingerprintTail(fileDigest, config, knownConfigDigests());
      actionRecord().emplace_back(expanded + tail, std::string(actionLogText));
      logFileAction(flat + tail, actionLogText);
    }

    const bool deleted = FileSystemUtils::removeFile(binaryFilePath_) == FileSystemUtils::FileRemovalResult::Succeeded;
    const std::string_view action = deleted ? actionDeleteText : actionDeleteFailedText;
    // This record carries the path as stored, while the "Log" records above carry the expanded
    // one.
    actionRecord().emplace_back(binaryFilePath_, std::string(action));
    logFileAction(flat, action);
  }
  // Cleared whether the file was absent, deleted or not deletable; the outcome is told by the
  // records alone.
  setNeedsRemediation(false);
}

}  // namespace valdrin::engine
