/*
 * Takes a task for the process, lists its regions through that task's descriptor and wraps each
 * record in a region that shares the task. This happens once, in the constructor; afterwards
 * nextRegion() only moves count_ through the stored list.
 */
#include "framework/system/memory/memory_regions.h"

#include "framework/files/version/vorne_version.h"
#include "framework/system/memory/memory_error.h"
#include "platform/memory/region_records.h"
#include "platform/memory/task.h"

namespace valdrin {

std::shared_ptr<MachPortReference> VDProcessMemoryRegions::acquireTaskPort(std::int32_t pid) {
  vorne::UniqueFd task;
  const int result = vorne::memory::openTask(pid, task);
  // Made before the result is checked, because the failure line is written through its logger.
  auto reference = std::make_shared<MachPortReference>(pid, std::move(task));
  if (result != 0) {
    reference->logger().error("task_for_pid failed: " + std::to_string(result), true);
    throw MemErr(MemErr::KernErr);
  }
  // The read-only task call of newer systems logs its success.
  if (files::runningVorneIsAtLeast(11, 3)) {
    reference->logger().info("task for pid res: " + std::to_string(result), true);
    reference->logger().info("got task: " + std::to_string(reference->inner()), true);
  }
  return reference;
}

VDProcessMemoryRegions::VDProcessMemoryRegions(std::int32_t targetPid, unsigned options)
    : taskPort_(acquireTaskPort(targetPid)) {
  // The task is acquired in the initializer list, so its descriptor is ready here.
  const auto records = vorne::memory::regionRecords(targetPid, taskPort_->inner(), options);
  if (!records) {
    logger_.error("Error querying regions for process " + std::to_string(targetPid), true);
    return;
  }
  inner_.reserve(records->size());
  for (const auto& record : *records) inner_.push_back(std::make_shared<VDMemoryRegion>(record, targetPid, taskPort_));
}

std::shared_ptr<VDMemoryRegion> VDProcessMemoryRegions::nextRegion() {
  // The comparison is not a plain equality because setCount() and setInner() can leave the cursor
  // beyond the end.
  if (count_ >= inner_.size()) return nullptr;
  return inner_[count_++];
}

}  // namespace valdrin
