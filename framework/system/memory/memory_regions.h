#pragma once
// Every virtual-memory region of one process, listed in full when the
// sequence is made. The sequence is its own iterator: next() and a loop over
// it advance one shared cursor, so a second pass yields nothing. Walk it
// from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "framework/runtime/logger/logger.h"
#include "framework/system/memory/mach_port_reference.h"
#include "framework/system/memory/memory_region.h"
#include "framework/system/memory/process_memory_protocols.h"

namespace valdrin {

class VDProcessMemoryRegions : public VDPMemoryAPIRegionsProtocol {
 public:
  // Throws MemErr KernErr when no task can be had for the process. A region
  // list that cannot be read is logged and leaves the sequence empty.
  VDProcessMemoryRegions(std::int32_t targetPid, unsigned options);

  // The task of the process, when the kernel lets this process read its
  // memory; logs "task_for_pid failed: <errno>" and throws KernErr otherwise.
  static std::shared_ptr<MachPortReference> acquireTaskPort(std::int32_t pid);

  VDLogger& logger() { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }
  std::size_t count() const { return count_; }
  void setCount(std::size_t value) { count_ = value; }
  const std::vector<std::shared_ptr<VDMemoryRegion>>& inner() const { return inner_; }
  void setInner(std::vector<std::shared_ptr<VDMemoryRegion>> value) { inner_ = std::move(value); }
  const std::shared_ptr<MachPortReference>& taskPort() const { return taskPort_; }
  void setTaskPort(std::shared_ptr<MachPortReference> value) { taskPort_ = std::move(value); }

  std::shared_ptr<VDPMemoryRegionViewProtocol> next() override { return nextRegion(); }
  std::shared_ptr<VDMemoryRegion> nextRegion();
  // The region at the index of inner(); throws std::out_of_range past it.
  std::shared_ptr<VDPMemoryRegionViewProtocol> operator[](std::size_t index) const { return inner_.at(index); }

  // A loop over the sequence draws from next().
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::shared_ptr<VDMemoryRegion>;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    Iterator() = default;
    explicit Iterator(VDProcessMemoryRegions* regions) : regions_(regions) { ++*this; }
    reference operator*() const { return current_; }
    Iterator& operator++() {
      current_ = regions_->nextRegion();
      if (!current_) regions_ = nullptr;
      return *this;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.regions_ == b.regions_; }

   private:
    VDProcessMemoryRegions* regions_ = nullptr;
    value_type current_;
  };
  Iterator begin() { return Iterator(this); }
  Iterator end() { return Iterator(); }

 private:
  VDLogger logger_{"VDMemoryRegions"};
  std::size_t count_ = 0;
  std::vector<std::shared_ptr<VDMemoryRegion>> inner_;
  std::shared_ptr<MachPortReference> taskPort_;
};

}  // namespace valdrin
