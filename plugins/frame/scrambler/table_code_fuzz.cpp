// Whatever table the reader accepts, the code written from it must carry each
// entry faithfully: the bytes the source spells for entry i, descrambled with
// the source's key, are the entry and its terminating zero. The table comes
// from a plugin's folder, so any accepted text, however odd, must survive.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/frame/scrambled_table.h"
#include "plugins/frame/scrambler/table_code.h"
#include "plugins/frame/scrambler/table_key.h"
#include "plugins/frame/scrambler/table_source.h"
#include "tests/support/fuzz_folder.h"

namespace {

// The numbers of the array that follows `name` + "[] = {" in the source.
std::vector<unsigned char> arrayBytes(const std::string& source, const std::string& name) {
  const std::string opening = "constexpr unsigned char " + name + "[] = {\n";
  const auto start = source.find(opening);
  if (start == std::string::npos) std::abort();
  std::vector<unsigned char> bytes;
  unsigned value = 0;
  bool inNumber = false;
  for (std::size_t at = start + opening.size(); at < source.size() && source[at] != '}'; ++at) {
    const char c = source[at];
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<unsigned>(c - '0');
      inNumber = true;
    } else if (c == ',') {
      if (!inNumber || value > 255) std::abort();
      bytes.push_back(static_cast<unsigned char>(value));
      value = 0;
      inNumber = false;
    } else if (c != '\n') {
      std::abort();
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valdrin::scrambler;
  const std::string path = valdrin::testing::fuzzFolder() + "/table.json";
  valdrin::testing::writeFuzzFile(path, data, size);
  PlainTable table;
  try {
    table = readPlainTable(path);
  } catch (const std::runtime_error&) {
    return 0;
  }
  const std::uint64_t key = tableKey(std::string_view(reinterpret_cast<const char*>(data), size < 16 ? size : 16));
  const std::string source = tableSource(table, key, "table.h");
  (void)tableHeader(table);

  std::vector<const std::string*> all;
  for (const auto& entry : table.entries) all.push_back(&entry);
  for (const auto& indexed : table.tables) {
    for (const auto& entry : indexed.entries) all.push_back(&entry);
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto bytes = arrayBytes(source, "kScrambled" + std::to_string(i));
    valdrin::scrambled::applyKey(bytes.data(), bytes.size(), key);
    const std::string expected = *all[i] + '\0';
    if (std::string(bytes.begin(), bytes.end()) != expected) std::abort();
  }
  return 0;
}
