// A plugin's plain constant table is read at build time from the plugin's
// folder, where a contributed plugin could put anything: any bytes must be
// refused with a message naming the fault, never crash the build step.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "plugins/frame/scrambler/table_source.h"
#include "tests/support/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = valdrin::testing::fuzzFolder() + "/table.json";
  valdrin::testing::writeFuzzFile(path, data, size);
  try {
    valdrin::scrambler::readPlainTable(path);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
