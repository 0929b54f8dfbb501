#pragma once
// The SHA-256 digest used for executables, files and rule texts.

#include <cstddef>
#include <cstdint>

#include "platform/values/value.h"

namespace valdrin {

struct VDSHA256 {
  VDSHA256() = delete;

  // The 32-byte digest of all bytes of the buffer.
  static vorne::Data hash(const vorne::Data& data);
  static vorne::Data hash(const std::uint8_t* bytes, std::size_t length);
};

}  // namespace valdrin
