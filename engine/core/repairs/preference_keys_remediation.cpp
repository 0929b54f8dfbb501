/*
 * Deletes a fixed set of keys from a property-list file and keeps the rest of its dictionary.
 * Reading yields either the dictionary or a reason for the failure, and only a dictionary leads on
 * to erasing, serialising and replacing the file. The two concrete remediations add no behaviour:
 * each hands its own table of keys and messages to the shared base class.
 */
#include "engine/core/repairs/preference_keys_remediation.h"

#include <cstring>
#include <optional>

#include "engine/core/remediation/action_texts.h"
#include "engine/core/repairs/file_replacement.h"
#include "engine/utilities/file_reading/regular_file.h"
#include "framework/files/path/descriptor.h"
#include "framework/files/path/file_errors.h"
#include "platform/posix/read_file.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

// Far above any real preference file: the list is read and rewritten in
// memory, so a planted giant is refused as malformed rather than read.
constexpr std::size_t kLargestPreferenceFile = 64 << 20;

// The base class keeps a reference to this table, not a copy, so it must outlive the remediations
// built on it; static storage provides that.
const PreferenceKeysRepair kSoftwareUpdateRepair{
    {"AutomaticallyInstallVorneUpdates", "AutomaticCheckEnabled", "AutomaticDownload", "ConfigDataInstall",
     "CriticalUpdateInstall"},
    "Software update plist",
    "Bad plist format in YethSoftwareUpdateRemediation",
    "Unknown error reading plist in YethSoftwareUpdateRemediation",
};

const PreferenceKeysRepair kCommerceRepair{
    {"AutoUpdateRestartRequired", "AutoUpdate"},
    "Commerce plist",
    "Bad plist format in YethCommerceRemediation",
    "Unknown error reading plist in YethCommerceRemediation",
};

// Selects which of the repair's two messages is logged. It has meaning only when readPreferences
// returns nothing, since a successful read leaves it at badFormat.
enum class ReadFailure { badFormat, other };

// The dictionary in the regular file at `path`, a link at its name never followed.
std::optional<vorne::Dictionary> readPreferences(const std::string& path, ReadFailure& failure) {
  failure = ReadFailure::other;
  files::OpenedParent parent;
  try {
    parent = files::openParent(path);
  } catch (const VDPlatformFileError&) {
    return std::nullopt;
  }
  // The name is looked up in the folder opened above, so the full path is not resolved a second
  // time.
  const auto file = reading::openRegularFileAt(parent.folder.get(), parent.name);
  if (!file) return std::nullopt;
  // The file is open now, so every later failure counts as bad format: a read that fails or
  // exceeds the limit, bytes that do not parse, or a list whose top level is not a dictionary.
  failure = ReadFailure::badFormat;
  std::string bytes;
  if (vorne::readRegularFile(file->fd.get(), kLargestPreferenceFile, bytes) != 0) return std::nullopt;
  try {
    vorne::Value list = vorne::readPropertyList(bytes);
    if (vorne::Dictionary* dictionary = list.asDictionary()) return std::move(*dictionary);
  } catch (const vorne::PropertyListError&) {
  }
  return std::nullopt;
}

// 0 or the errno of the failed write (EINVAL when the list cannot be written).
int writePreferences(const std::string& path, vorne::Dictionary dictionary) {
  std::string bytes;
  try {
    // The output is XML, whatever form was read.
    bytes = vorne::writeXmlPropertyList(vorne::Value(std::move(dictionary)));
  } catch (const vorne::PropertyListError&) {
    return EINVAL;
  }
  return replaceFileAtomically(path, bytes, 0644);
}

}  // namespace

PreferenceKeysRemediation::PreferenceKeysRemediation(std::string family, std::string plistPath,
                                                     const PreferenceKeysRepair& repair)
    : Remediation(std::move(family)), plistPath_(std::move(plistPath)), repair_(repair) {
  setNeedsRemediation(true);
}

void PreferenceKeysRemediation::remediate() {
  ReadFailure failure = ReadFailure::other;
  if (auto preferences = readPreferences(plistPath_, failure)) {
    // Presence is not checked, so the file is written back even when it held none of the keys.
    for (const auto& key : repair_.keys) preferences->erase(key);
    if (const int error = writePreferences(plistPath_, std::move(*preferences)); error != 0) {
      logError(malwareFamily(), "Could not write " + plistPath_ + ": " + std::strerror(error));
    }
    recordAction(repair_.recordText, actionText);
  } else {
    logError(malwareFamily(),
             failure == ReadFailure::badFormat ? repair_.badFormatMessage : repair_.readErrorMessage);
  }
  // Reached on both paths, so a failed repair does not stay pending.
  setNeedsRemediation(false);
}

YethSoftwareUpdateRemediation::YethSoftwareUpdateRemediation(std::string family, std::string plistPath)
    : PreferenceKeysRemediation(std::move(family), std::move(plistPath), kSoftwareUpdateRepair) {}

YethCommerceRemediation::YethCommerceRemediation(std::string family, std::string plistPath)
    : PreferenceKeysRemediation(std::move(family), std::move(plistPath), kCommerceRepair) {}

}  // namespace valdrin::engine
