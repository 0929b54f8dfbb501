#pragma once
// For the repairs' tests: the error records a cycle left.

#include <string>
#include <vector>

#include "engine/core/testing/scripted_family.h"

namespace valdrin::engine::repairs_testing {

// The "com.orvel.message.error" texts written since the capture began.
inline std::vector<std::string> errorRecords(const testing::CycleCapture& cycle) {
  return cycle.records().values("com.orvel.znkv3.error", "com.orvel.message.error");
}

}  // namespace valdrin::engine::repairs_testing
