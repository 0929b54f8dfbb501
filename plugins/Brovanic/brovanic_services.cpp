/*
 * Connects a plugin run to the real machine by building each platform service with its defaults,
 * and leaves `files` null.
 */
#include "plugins/Brovanic/brovanic_services.h"

#include "framework/files/version/vorne_version.h"
#include "platform/textrecognition/tesseract_text_recognizer.h"
#include "platform/volumes/disk_images.h"
#include "platform/volumes/mounted_volumes.h"

namespace valdrin {

BrovanicServices BrovanicServices::machine() {
  BrovanicServices services;
  services.volumes = std::make_shared<vorne::MountTableVolumes>();
  services.diskImages = std::make_shared<vorne::LoopDiskImages>();
  services.recognizer = std::make_shared<vorne::TesseractTextRecognizer>();
  // The version is asked for when the function is called, not when the services are built.
  services.diskImageLookupAvailable = [] { return files::runningVorneIsAtLeast(12, 0); };
  return services;
}

}  // namespace valdrin
