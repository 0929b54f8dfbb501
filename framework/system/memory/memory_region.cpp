/*
 * Builds regions from a listed record or from explicit values and reads their memory on request.
 * Descriptive values are answered from the object, while a read goes through the shared task to
 * the live process.
 */
#include "framework/system/memory/memory_region.h"

#include <cstdio>

#include "framework/files/path/plugin_path.h"
#include "framework/system/memory/memory_error.h"
#include "platform/memory/process_memory.h"

namespace valdrin {
namespace {

// A missing path stays missing instead of becoming a URL, which is what lets file() return null
// for such regions.
std::optional<vorne::FileURL> urlFor(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return vorne::FileURL::fromPath(*path);
}

}  // namespace

VDMemoryRegion::VDMemoryRegion(const vorne::memory::RegionRecord& record, std::int32_t taskPid,
                               std::shared_ptr<MachPortReference> taskPort)
    : rangeStart_(record.start),
      // The listing never gives a range past the top of the address space.
      rangeEnd_(record.start + record.length),
      path_(urlFor(record.path)),
      type_(record.type.value_or(kUnknownRegionType)),
      regionProtections_(record.protection),
      processID_(taskPid),
      task_(std::move(taskPort)) {}

VDMemoryRegion::VDMemoryRegion(std::int32_t taskPid, std::shared_ptr<MachPortReference> taskPort,
                               Protection protection, std::string regionType, const std::optional<std::string>& path,
                               std::uint64_t startAddr, std::uint64_t endAddr)
    : rangeStart_(startAddr),
      rangeEnd_(endAddr),
      path_(urlFor(path)),
      type_(std::move(regionType)),
      regionProtections_(protection),
      processID_(taskPid),
      task_(std::move(taskPort)) {}

vorne::Data VDMemoryRegion::getMemory(std::uint64_t maxSize) {
  const std::uint64_t count = std::min(maxSize, size());
  std::optional<vorne::Data> data;
  // A null task or a descriptor of -1 skips the read and leaves data empty, so it ends in the same
  // BadPtr error as a failed read.
  if (task_ && task_->inner() >= 0) data = vorne::memory::readMemory(processID_, task_->inner(), rangeStart_, count);
  if (!data) {
    char address[32];
    // The cast matches the type that %llX requires, and 32 characters are ample for 16 hex digits
    // and the terminator.
    std::snprintf(address, sizeof address, "%llX", static_cast<unsigned long long>(rangeStart_));
    logger_.error("Bad data pointer in process " + std::to_string(processID_) + ": " + address, true);
    throw MemErr(MemErr::BadPtr);
  }
  // The value sits inside a local optional, so without the explicit move it would be copied.
  return std::move(*data);
}

std::shared_ptr<VDPluginPathProtocol> VDMemoryRegion::file() const {
  if (!path_) return nullptr;
  return std::make_shared<VDPluginPath>(*path_);
}

}  // namespace valdrin
