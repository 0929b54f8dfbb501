#pragma once
// The loggers of entries. A log handle only names a subsystem and a category
// and never changes, so every entry's logger of one category writes through
// one shared handle: a walk that makes an entry per item would otherwise
// build two handles for every item.

#include "framework/runtime/logger/logger.h"

namespace valdrin {

VDLogger pathEntryLogger();       // "PathAPI"
VDLogger fileEntryLogger();       // "FileAPI"
VDLogger directoryEntryLogger();  // "DirectoryAPI"
VDLogger bundleEntryLogger();     // "BundleAPI"

}  // namespace valdrin
