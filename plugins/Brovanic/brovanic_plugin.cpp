/*
 * Picks the mounted volumes that look like attached images, gathers candidate files on each, and
 * has the recogniser turn each file into texts that are compared with the watch list. Matches and
 * failures are both collected in statusReports_, from which the final status is computed once all
 * volumes are done. A match also triggers metadata uploads, first for the file, then once per
 * volume for the volume and, where it can be found, its backing image. Most errors are contained
 * where they occur, so one bad file or volume does not stop the rest.
 */
#include "plugins/Brovanic/brovanic_plugin.h"

#include "framework/files/path/path_api.h"
#include "framework/files/path/path_protocols.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/utilities/error_text.h"
#include "platform/volumes/mounted_volumes.h"
#include "plugins/Brovanic/string_table.h"
#include "plugins/Brovanic/watch_list.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;
using Entries = std::vector<std::shared_ptr<VDPluginPathProtocol>>;

const std::string& subFolderName() {
  // Built on first use and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::string name = makeStringConstant(table::stringTableEntry0);
  return name;
}

const std::string& itemPrefix() {
  static const std::string prefix = makeStringConstant(table::stringTableEntry1);
  return prefix;
}

// A value the platform cannot give counts as the image-like one.
bool looksLikeAttachedImage(const vorne::VolumeResourceValues& values) {
  // Read-only and ejectable with removable unknown passes; a single explicit false is enough to
  // leave the volume out.
  return values.isReadOnly.value_or(true) && values.isRemovable.value_or(true) && values.isEjectable.value_or(true);
}

// The sub-folder's children, then the top-level items named with the
// prefix; nothing at all when the sub-folder is there but cannot be listed.
std::optional<Entries> candidatesOn(ValdrinPluginAPIPath& files, const vorne::FileURL& volume) {
  Entries candidates;
  std::shared_ptr<VDPluginDirectoryProtocol> subFolder;
  try {
    // A throw from either call is taken to mean there is no sub-folder, and the search goes on to
    // the top-level items. Only a failed listing further down gives up the whole volume.
    subFolder = files.getEntry(volume.appendingPathComponent(subFolderName(), true))->asDirectory();
  } catch (const std::exception&) {
    subFolder = nullptr;
  }
  if (subFolder) {
    try {
      candidates = subFolder->getChildren();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  try {
    // If the top level cannot be listed, the candidates already taken from the sub-folder are
    // still returned.
    for (auto& item : files.getEntry(volume)->asDirectory()->getChildren()) {
      if (item->getName().starts_with(itemPrefix())) candidates.push_back(std::move(item));
    }
  } catch (const std::exception&) {
  }
  return candidates;
}

}  // namespace

BrovanicPlugin::BrovanicPlugin()
    : BrovanicPlugin(BrovanicServices::machine(), std::make_shared<vorne::MountTableVolumes>()) {}

BrovanicPlugin::BrovanicPlugin(BrovanicServices services,
                               std::shared_ptr<vorne::DiskArbitrationSessionProtocol> session)
    : FramePlugin("Brovanic", 4), daSession_(std::move(session)), services_(std::move(services)) {}

void BrovanicPlugin::scanImage(const vorne::FileURL& file,
                               const std::function<void(const std::vector<std::string>&)>& onResults) {
  std::vector<vorne::RecognizedTextObservation> observations;
  try {
    observations = services_.recognizer->recognizeText(file.path());
  } catch (const std::exception& error) {
    statusReports_.report(ValdrinPluginCompletionStatus(Code::Fail, "Unable to scan: " + ErrorToString(error)));
    return;
  }
  std::vector<std::string> texts;
  std::string joined;
  for (const auto& observation : observations) {
    // A line without candidates adds neither a text nor a space to the joined one.
    if (observation.candidates.empty()) continue;
    texts.push_back(observation.candidates.front());
    joined += observation.candidates.front() + " ";
  }
  // Lets a phrase broken over two lines match: "Special" and "offer" give "Special", "offer" and
  // "Special offer ". It is added even when nothing was recognised, so the handler then gets one
  // empty text.
  texts.push_back(joined);
  onResults(texts);
}

ValdrinPluginCompletionStatus BrovanicPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                  const std::optional<vorne::Dictionary>&) {
  return scan();
}

ValdrinPluginCompletionStatus BrovanicPlugin::scan() {
  auto files = services_.files ? services_.files : VDAPI().file();
  const auto volumeURLs = services_.volumes->mountedVolumeURLs().value_or(std::vector<vorne::FileURL>{});

  std::vector<std::pair<vorne::FileURL, std::shared_ptr<VDPluginPathProtocol>>> volumes;
  for (const auto& url : volumeURLs) {
    vorne::VolumeResourceValues values;
    try {
      values = services_.volumes->resourceValues(url);
    } catch (const std::exception& error) {
      // A volume left unscanned must not let the run end clean; and one
      // volume the platform cannot describe must not hide the others.
      statusReports_.report(
          ValdrinPluginCompletionStatus(Code::Fail, "Failed to scan due to error: " + ErrorToString(error)));
      continue;
    }
    if (looksLikeAttachedImage(values)) volumes.emplace_back(url, files->getEntry(url));
  }

  for (const auto& [url, volume] : volumes) {
    const auto candidates = candidatesOn(*files, url);
    if (!candidates) continue;
    bool reported = false;
    for (const auto& candidate : *candidates) {
      if (!candidate->exists()) continue;
      bool matched = false;
      // The lambda writes to matched by reference, and the result is read straight afterwards.
      // This relies on scanImage calling the handler before it returns.
      scanImage(candidate->getURL(), [&](const std::vector<std::string>& texts) {
        for (const auto& text : texts) {
          // There is no early exit after a match: a phrase on a single line also matches in the
          // joined text, giving two reports and two uploads of the same file.
          if (!matchesWatchList(text)) continue;
          statusReports_.report(ValdrinPluginCompletionStatus(Code::ThreatDetected, "QUORREL matched: " + text));
          candidate->uploadMetadata();
          matched = true;
        }
      });
      // Later matching files on the same volume are still scanned and reported above, but do not
      // upload the volume again. The flag is set before the image lookup, so a lookup that fails
      // is not repeated for the next file.
      if (!matched || reported) continue;
      volume->uploadMetadata();
      reported = true;
      // The std::function is tested before it is called, because calling an empty one throws.
      // Without the lookup or a session the detection stands and just the image's upload is left
      // out.
      if (!services_.diskImageLookupAvailable || !services_.diskImageLookupAvailable() || !daSession_) continue;
      const auto device = daSession_->bsdNameForVolume(url);
      if (!device) continue;
      const auto image = services_.diskImages->imageURLForDevice(*device);
      if (!image) continue;
      try {
        files->getEntry(image->path())->asFile()->uploadMetadata();
      } catch (const std::exception&) {
      }
    }
  }

  // Includes the failures reported for volumes and files along the way. Any final code other than
  // ThreatDetected, such as Fail, is returned unchanged.
  const auto final = statusReports_.finalStatus();
  if (final.statusCode() != Code::ThreatDetected) return final;
  // Detections stay in the description and the causes; the code says Success.
  return ValdrinPluginCompletionStatus(Code::Success, final.description(), final.causedBy());
}

}  // namespace valdrin
