#pragma once
// The process-memory API, the hub's `memory` member: the regions of another
// process, their bytes, and the binary images it has loaded. It works only
// where the kernel lets this process read the target's memory (root, or the
// same user where ptrace rules allow).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/system/memory/process_memory_protocols.h"

namespace valdrin {

struct VDProcessBinaryImage : VDProcessBinaryImageProtocol {
  VDProcessBinaryImage(std::string displayName, std::string path)
      : displayName_(std::move(displayName)), path_(std::move(path)) {}

  const std::string& displayName() const override { return displayName_; }
  void setDisplayName(std::string value) { displayName_ = std::move(value); }
  const std::string& path() const override { return path_; }
  void setPath(std::string value) { path_ = std::move(value); }

 private:
  std::string displayName_;
  std::string path_;
};

class VDProcessMemoryAPI {
 public:
  VDProcessMemoryAPI() = default;
  virtual ~VDProcessMemoryAPI() = default;

  // A new region sequence (VDProcessMemoryRegions); throws MemErr KernErr.
  // `options` is passed to the region listing unchanged.
  virtual std::shared_ptr<VDPMemoryAPIRegionsProtocol> getRegions(std::int32_t forPid, unsigned options);
  // The ELF files the process maps, in address order; throws MemErr KernErr,
  // or BadProcessDescription when the list cannot be had whole.
  virtual std::vector<std::shared_ptr<VDProcessBinaryImageProtocol>> getBinaryImages(std::int32_t forPid);
};

}  // namespace valdrin
