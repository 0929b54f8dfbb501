// The behavioural-detection host passes on events that describe what other
// programs did, so every string in them is a program's choice: any property
// list must be stored or refused, never crash. The events go to a database in
// a folder this run makes and removes.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "framework/runtime/behavior/payloads_provider.h"
#include "platform/values/plist_io.h"

namespace {

// Never destroyed: the exit handler that removes the folder runs after the
// destructors of statics made before it was registered.
const std::string& folder() {
  static const std::string* path = [] {
    auto* pattern = new std::string((std::filesystem::temp_directory_path() / "payloads_fuzz.XXXXXX").string());
    if (mkdtemp(pattern->data()) == nullptr) abort();
    atexit([] { std::filesystem::remove_all(folder()); });
    return pattern;
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static valdrin::ValdrinPayloadsProvider provider(vorne::FileURL(folder() + "/events.db"));
  vorne::Value event;
  try {
    event = vorne::readPropertyList(std::span(data, size));
  } catch (const vorne::PropertyListError&) {
    return 0;
  }
  if (const vorne::Dictionary* dictionary = event.asDictionary()) {
    provider.submitEvent(*dictionary, [](const auto&) {});
  }
  return 0;
}
