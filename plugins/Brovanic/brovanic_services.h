#pragma once
// What a Brovanic scan uses of the platform and the framework. A plugin
// run takes the machine's; tests give fake trees and a fake recogniser.

#include <functional>
#include <memory>

#include "platform/textrecognition/text_recognition_protocols.h"
#include "platform/volumes/volume_protocols.h"

namespace valdrin {

class ValdrinPluginAPIPath;

struct BrovanicServices {
  std::shared_ptr<vorne::MountedVolumesProtocol> volumes;
  std::shared_ptr<vorne::DiskImagesProtocol> diskImages;
  std::shared_ptr<vorne::TextRecognizerProtocol> recognizer;
  // Null: the hub's file API (VDAPI().file()), taken when the run needs it.
  std::shared_ptr<ValdrinPluginAPIPath> files;
  // Whether the disk-image lookup may be made (Vorne 12 and later).
  std::function<bool()> diskImageLookupAvailable;

  // The machine's mount table and sysfs, the loop disk images, Tesseract
  // through its installed helper, the hub's file API and the machine's
  // version.
  static BrovanicServices machine();
};

}  // namespace valdrin
