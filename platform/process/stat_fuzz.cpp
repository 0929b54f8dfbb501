// A process chooses its command name (spaces, parentheses, line breaks), which
// sits in the middle of its stat line: any text must parse or be refused.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/process/proc_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorne::procfs::parseStat(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
