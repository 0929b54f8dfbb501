// A process writes its own argument area, and a socket record carries what
// the process's peers sent into its addresses: the engine's decoders must
// answer any bytes without a crash.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/utilities/procinfo/process_kernel_info.h"
#include "engine/utilities/sockets/socket_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  valdrin::engine::argumentsFromArea(bytes);
  // A record is always whole: short input is padded with zeros.
  std::vector<std::uint8_t> record(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                                       std::min(size, valdrin::engine::kSocketRecordSize)));
  record.resize(valdrin::engine::kSocketRecordSize);
  if (const auto socket = valdrin::engine::decodeSocketRecord(
          std::span<const std::uint8_t, valdrin::engine::kSocketRecordSize>(record.data(), record.size()))) {
    valdrin::engine::describe(*socket);
  }
  return 0;
}
