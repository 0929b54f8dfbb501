/*
 * Runs the sanitiser over a table of inputs and expected results, covering replaced names, near
 * misses of the root and paths that hold no name.
 */
#include "platform/pathsanitizer/path_sanitizer.h"

#include <gtest/gtest.h>

namespace vorne {
namespace {

TEST(PathSanitizer, ReplacesOnlyTheUserNameOfAHomePath) {
  const struct {
    const char* path;
    const char* sanitized;
  } cases[] = {
      {"/Users/alice/Library/LaunchAgents/x.plist", "/Users/USER/Library/LaunchAgents/x.plist"},
      {"/Users/alice", "/Users/USER"},
      {"/Users/alice/", "/Users/USER/"},
      {"/Users/Shared/file", "/Users/Shared/file"},
      {"/Users/Sharedx/file", "/Users/USER/file"},
      {"/Users/", "/Users/"},
      {"/Users", "/Users"},
      {"/Users//x", "/Users//x"},
      {"/Library/Application Support/x", "/Library/Application Support/x"},
      {"/private/Users/alice", "/private/Users/alice"},
      {"Users/alice", "Users/alice"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The input is streamed into the failure message because all rows share one assertion;
    // EXPECT_EQ, unlike ASSERT_EQ, lets the later rows still run.
    EXPECT_EQ(sanitizePath(c.path), c.sanitized) << c.path;
  }
}

}  // namespace
}  // namespace vorne
