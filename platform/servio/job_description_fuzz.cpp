// Job property lists are files a loader names: any bytes must either be
// refused or give a description, never crash. Only read-only checks of the
// file system (the program's path) happen on the way.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/servio/job_description.h"
#include "platform/values/plist_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    vorne::servio::describeJob(vorne::readPropertyList(std::span(data, size)));
  } catch (const vorne::PropertyListError&) {
  }
  return 0;
}
