// A plugin's manifest is a property list in its folder, read before the
// plugin's signature is trusted: any bytes must give a plugin or be refused,
// never crash. Nothing is run.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/values/plist_io.h"
#include "service/plugins/plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorne::Value manifest;
  try {
    manifest = vorne::readPropertyList(std::span(data, size));
  } catch (const vorne::PropertyListError&) {
    return 0;
  }
  const vorne::Dictionary* dictionary = manifest.asDictionary();
  if (dictionary == nullptr) return 0;
  const vorne::FileURL path("/nonexistent/plugin");
  valdrin::service::ValdrinRemediatorPlugin remediator("fuzz", *dictionary, path);
  remediator.description();
  remediator.families();
  valdrin::service::ValdrinScannerPlugin scanner("fuzz", *dictionary, path);
  scanner.families();
  return 0;
}
