/*
 * Turns a list of dictionaries into binary images, checking all values of an element before
 * reading any of them.
 */
#include "framework/system/memory/binary_image_list.h"

#include "framework/system/memory/memory_error.h"

namespace valdrin {

std::vector<std::shared_ptr<VDProcessBinaryImageProtocol>> binaryImagesFromList(const vorne::Array& list) {
  std::vector<std::shared_ptr<VDProcessBinaryImageProtocol>> images;
  images.reserve(list.size());
  for (const auto& element : list) {
    const auto* dictionary = element.asDictionary();
    if (!dictionary) throw MemErr(MemErr::BadProcessDescription);
    for (const auto& entry : *dictionary) {
      // Values under unrelated keys count too, so a single non-text value rejects the whole list.
      // The dereference in text() relies on this check.
      if (!entry.second.asString()) throw MemErr(MemErr::BadProcessDescription);
    }
    const auto text = [&](const char* key) {
      const auto* value = element.find(key);
      return value ? *value->asString() : std::string();
    };
    images.push_back(std::make_shared<VDProcessBinaryImage>(text("DisplayName"), text("ExecutablePath")));
  }
  return images;
}

}  // namespace valdrin
