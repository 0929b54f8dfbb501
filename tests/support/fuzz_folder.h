#pragma once
// For fuzz targets whose parser reads files: one private folder in the
// temporary folder for the whole run, removed when the run exits, and a way
// to put the fuzzer's bytes in a file there.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace valdrin::testing {

// The run's folder, made on first use. Its path is never destroyed: the exit
// handler that removes the folder runs after the destructors of statics made
// before it was registered.
inline const std::string& fuzzFolder() {
  static const std::string* path = [] {
    auto* pattern = new std::string((std::filesystem::temp_directory_path() / "valdrin-fuzz.XXXXXX").string());
    if (mkdtemp(pattern->data()) == nullptr) abort();
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(fuzzFolder(), ignored);
    });
    return pattern;
  }();
  return *path;
}

// Replaces the file at `path` with the bytes.
inline void writeFuzzFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace valdrin::testing
