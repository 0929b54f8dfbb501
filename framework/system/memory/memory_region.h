/*
 * Keeps the bounds, type, protection and file of an address range in a process, together with what
 * is needed to read it. The plain accessors and the protocol's overrides use the same fields, so a
 * setter changes what both report. A read combines the start address, the process ID and the task,
 * which therefore have to belong together. Each region shares ownership of its task, so the
 * descriptor stays open while any region still holds it.
 */
#pragma once
// One virtual-memory region of a process, as listed when its sequence was
// made. Only getMemory() looks at the process again.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/runtime/logger/logger.h"
#include "framework/system/memory/mach_port_reference.h"
#include "framework/system/memory/process_memory_protocols.h"
#include "platform/memory/region_records.h"
#include "platform/values/file_url.h"

namespace valdrin {

// The type of a region whose record carries none.
inline constexpr const char* kUnknownRegionType = "unknown type";

class VDMemoryRegion : public VDPMemoryRegionViewProtocol {
 public:
  // The record's length becomes an exclusive end: start 0x1000 with length 0x2000 ends at 0x3000.
  // A record without a type gets kUnknownRegionType.
  VDMemoryRegion(const vorne::memory::RegionRecord& record, std::int32_t taskPid,
                 std::shared_ptr<MachPortReference> taskPort);
  // `path`, when given, becomes a file URL; `endAddr` is the first address past the region.
  VDMemoryRegion(std::int32_t taskPid, std::shared_ptr<MachPortReference> taskPort, Protection protection,
                 std::string regionType, const std::optional<std::string>& path, std::uint64_t startAddr,
                 std::uint64_t endAddr);

  VDLogger& logger() { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }
  std::uint64_t rangeStart() const { return rangeStart_; }
  // Keep the start at or below rangeEnd_, because size() subtracts unsigned numbers and would wrap
  // to a huge value otherwise.
  void setRangeStart(std::uint64_t value) { rangeStart_ = value; }
  std::uint64_t rangeEnd() const { return rangeEnd_; }
  void setRangeEnd(std::uint64_t value) { rangeEnd_ = value; }
  const std::optional<vorne::FileURL>& path() const { return path_; }
  void setPath(std::optional<vorne::FileURL> value) { path_ = std::move(value); }
  const std::string& type() const { return type_; }
  void setType(std::string value) { type_ = std::move(value); }
  Protection regionProtections() const { return regionProtections_; }
  void setRegionProtections(Protection value) { regionProtections_ = value; }
  std::int32_t processID() const { return processID_; }
  // Leaves the task as it is, so a change of process needs setTask() as well.
  void setProcessID(std::int32_t value) { processID_ = value; }
  const std::shared_ptr<MachPortReference>& task() const { return task_; }
  // Null is accepted, and getMemory() then throws BadPtr.
  void setTask(std::shared_ptr<MachPortReference> value) { task_ = std::move(value); }

  // Requests the smaller of maxSize and size(), counted from the start of the region, and throws
  // MemErr BadPtr when no data can be had.
  vorne::Data getMemory(std::uint64_t maxSize) override;
  std::string regionType() const override { return type_; }
  std::uint64_t start() const override { return rangeStart_; }
  std::uint64_t end() const override { return rangeEnd_; }
  std::uint64_t size() const override { return rangeEnd_ - rangeStart_; }
  Protection protections() const override { return regionProtections_; }
  std::shared_ptr<VDPluginPathProtocol> file() const override;

 private:
  VDLogger logger_{"VDMemoryRegion"};
  std::uint64_t rangeStart_ = 0;
  std::uint64_t rangeEnd_ = 0;
  std::optional<vorne::FileURL> path_;
  std::string type_;
  Protection regionProtections_;
  std::int32_t processID_ = 0;
  std::shared_ptr<MachPortReference> task_;
};

}  // namespace valdrin
