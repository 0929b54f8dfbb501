#include "engine/core/repairs/yeth_autoconfig.h"

#include "framework/runtime/utilities/regex.h"

namespace valdrin::engine {

bool isYethAutoConfigURL(const std::string& url) {
  // No options: compare characters exactly, search the whole text.
  return regexMatch(url, kYethAutoConfigPattern, 0);
}

}  // namespace valdrin::engine
