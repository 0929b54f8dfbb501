// The behavioural-detection host passes on events that describe what other
// programs did, so every string in them is a program's choice: any property
// list must be stored or refused, never crash. The events go to a database in
// a folder this run makes and removes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/runtime/behavior/payloads_provider.h"
#include "platform/values/plist_io.h"
#include "tests/support/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static valdrin::ValdrinPayloadsProvider provider(vorne::FileURL(valdrin::testing::fuzzFolder() + "/events.db"));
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
