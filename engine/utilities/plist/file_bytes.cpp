#include "engine/utilities/plist/file_bytes.h"

#include <fcntl.h>

namespace valdrin::engine::internal {

vorne::UniqueFd openForReading(const std::string& path) {
  return vorne::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

}  // namespace valdrin::engine::internal
