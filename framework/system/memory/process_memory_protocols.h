#pragma once
// The process-memory API's protocols: one virtual-memory region of another
// process, the sequence of them, and a binary image loaded in a process.
// The memory-scanning plugin and the language's loaded-library condition
// work through these; VDProcessMemoryAPI (process_memory_api.h) makes them.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/system/memory/protection.h"
#include "platform/values/value.h"

namespace valdrin {

class VDPluginPathProtocol;

class VDPMemoryRegionViewProtocol {
 public:
  virtual ~VDPMemoryRegionViewProtocol() = default;

  // At most maxSize bytes from the region's start; throws MemErr BadPtr when
  // the read gives no data.
  virtual vorne::Data getMemory(std::uint64_t maxSize) = 0;
  // "__TEXT", "__DATA", ...; "unknown type" when the listing gave none.
  virtual std::string regionType() const = 0;
  virtual std::uint64_t start() const = 0;
  // The first address past the region.
  virtual std::uint64_t end() const = 0;
  virtual std::uint64_t size() const = 0;
  virtual Protection protections() const = 0;
  // The backing file; null when the region has none.
  virtual std::shared_ptr<VDPluginPathProtocol> file() const = 0;
};

class VDPMemoryAPIRegionsProtocol {
 public:
  virtual ~VDPMemoryAPIRegionsProtocol() = default;
  // The next region, or null once every region was given out.
  virtual std::shared_ptr<VDPMemoryRegionViewProtocol> next() = 0;
};

class VDProcessBinaryImageProtocol {
 public:
  virtual ~VDProcessBinaryImageProtocol() = default;
  virtual const std::string& displayName() const = 0;
  virtual const std::string& path() const = 0;
};

}  // namespace valdrin
