/*
 * Checks the parts of process killing that need no live process: the result texts in both
 * directions, and the holder list for a path that does not exist.
 */
#include "engine/utilities/termination/process_kill.h"

#include <gtest/gtest.h>

namespace valdrin::engine {
namespace {

TEST(ProcessKillResult, RawValuesAndDescriptions) {
  const struct {
    ZNKProcessKillResult result;
    const char* raw;
    const char* description;
  } cases[] = {
      {ZNKProcessKillResult::Success, "Success", "Successfully killed the process"},
      {ZNKProcessKillResult::ProcessDoesNotExist, "ProcessDoesNotExist", "The specified process ID doesn't exist"},
      {ZNKProcessKillResult::ProcessIsZombie, "ProcessIsZombie", "The specified process is a zombie"},
      {ZNKProcessKillResult::NoPermission, "NoPermission", "No permission to kill process"},
      {ZNKProcessKillResult::UnknownError, "UnknownError",
       "An unknown error occured while attempting to kill the process"},
  };
  // The table is written out again here rather than taken from the code, so a row moved out of
  // enumerator order shows up as a wrong text.
  for (const auto& c : cases) {
    EXPECT_EQ(rawValue(c.result), c.raw);
    EXPECT_EQ(description(c.result), c.description);
    EXPECT_EQ(killResultFromRawValue(c.raw), c.result);
  }
  // Lookup compares whole texts, so neither a change of case nor an empty text finds a result.
  EXPECT_FALSE(killResultFromRawValue("success"));
  EXPECT_FALSE(killResultFromRawValue(""));
}

TEST(PidsHoldingOpen, MissingPathIsEmpty) { EXPECT_TRUE(pidsHoldingOpen("/nonexistent/valdrin/held").empty()); }

}  // namespace
}  // namespace valdrin::engine
