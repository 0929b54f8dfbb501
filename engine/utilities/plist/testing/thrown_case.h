#pragma once
// For tests: the FSUtils case a call throws, or nothing when it throws none.

#include <optional>

#include "engine/utilities/plist/fs_utils_error.h"

namespace valdrin::engine::testing {

template <typename Call>
std::optional<FSUtils::Case> thrownCase(Call call) {
  try {
    call();
  } catch (const FSUtils& error) {
    return error.errorCase();
  }
  return std::nullopt;
}

}  // namespace valdrin::engine::testing
