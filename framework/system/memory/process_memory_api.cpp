/*
 * Turns a process id into either a region sequence, which the caller walks with next(), or a
 * finished vector of binary images. Both need the target's task: the image query borrows the
 * acquisition of VDProcessMemoryRegions without building a sequence.
 */
#include "framework/system/memory/process_memory_api.h"

#include "framework/system/memory/binary_image_list.h"
#include "framework/system/memory/memory_error.h"
#include "framework/system/memory/memory_regions.h"
#include "platform/memory/process_memory.h"

namespace valdrin {

std::shared_ptr<VDPMemoryAPIRegionsProtocol> VDProcessMemoryAPI::getRegions(std::int32_t forPid, unsigned options) {
  return std::make_shared<VDProcessMemoryRegions>(forPid, options);
}

// The task is held for the call only.
std::vector<std::shared_ptr<VDProcessBinaryImageProtocol>> VDProcessMemoryAPI::getBinaryImages(std::int32_t forPid) {
  const auto task = VDProcessMemoryRegions::acquireTaskPort(forPid);
  const auto list = vorne::memory::binaryImages(forPid, task->inner());
  // No list at all is an error; an empty one goes on to the conversion.
  if (!list) throw MemErr(MemErr::BadProcessDescription);
  return binaryImagesFromList(*list);
}

}  // namespace valdrin
