// A process controls every byte of its argument block: any block must parse
// without reading past its end.

#include <cstddef>
#include <cstdint>

#include "framework/system/process/argument_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static valdrin::VDLogger silent(valdrin::VDLogHandle{});
  valdrin::parseArgumentBlock(reinterpret_cast<const char*>(data), size, silent);
  return 0;
}
