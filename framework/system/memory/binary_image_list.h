#pragma once
// The binary images of a process's description list: every element must be
// a dictionary of texts, or nothing is returned.

#include <memory>
#include <vector>

#include "framework/system/memory/process_memory_api.h"
#include "platform/values/value.h"

namespace valdrin {

// One image per element, in order, from "DisplayName" and "ExecutablePath"
// (each the empty text when missing). Throws MemErr BadProcessDescription at
// the first element that is not a dictionary of texts.
std::vector<std::shared_ptr<VDProcessBinaryImageProtocol>> binaryImagesFromList(const vorne::Array& list);

}  // namespace valdrin
