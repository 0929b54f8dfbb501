#pragma once
// For tests: a private folder of small files, and the file API's entries
// for them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "framework/files/path/path_protocols.h"
#include "framework/files/path/plugin_path.h"
#include "platform/values/file_url.h"

namespace valdrin::dsl::testing {

// A harmless marker, never found in a real program.
inline const std::string kMarker = "VALDRIN-TEST-MARKER-7f3c";
inline const std::string kMarkerRule = "rule valdrin_test_marker { strings: $m = \"" + kMarker + "\" condition: $m }";

class TemporaryFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dsl-conditions-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // The typed entry the file API makes for what lies at the path now.
  static std::shared_ptr<VDPluginPathProtocol> entry(const std::filesystem::path& path) {
    return VDPluginPath::makeEntry(fileURLForPath(path.string()));
  }

  std::filesystem::path dir_;
};

}  // namespace valdrin::dsl::testing
