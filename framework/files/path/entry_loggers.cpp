#include "framework/files/path/entry_loggers.h"

namespace valdrin {
namespace {

// Made on first use and never destroyed: entries may log from threads that
// are still running while the process exits.
const VDLogHandle* makeHandle(const char* category) {
  return new VDLogHandle(std::make_shared<vorne::log::Log>(kFrameworkLogSubsystem, category));
}

}  // namespace

VDLogger pathEntryLogger() {
  static const VDLogHandle* const handle = makeHandle("PathAPI");
  return VDLogger(*handle);
}

VDLogger fileEntryLogger() {
  static const VDLogHandle* const handle = makeHandle("FileAPI");
  return VDLogger(*handle);
}

VDLogger directoryEntryLogger() {
  static const VDLogHandle* const handle = makeHandle("DirectoryAPI");
  return VDLogger(*handle);
}

VDLogger bundleEntryLogger() {
  static const VDLogHandle* const handle = makeHandle("BundleAPI");
  return VDLogger(*handle);
}

}  // namespace valdrin
