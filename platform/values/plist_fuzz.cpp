// Property lists come from folders that malware controls: any bytes must either
// read or raise PropertyListError, and whatever reads must write back or raise,
// never crash, hang or exhaust memory.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/values/plist_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    vorne::Value value = vorne::readPropertyList(std::span(data, size));
    vorne::readPropertyList(vorne::writeXmlPropertyList(value));
  } catch (const vorne::PropertyListError&) {
  }
  return 0;
}
