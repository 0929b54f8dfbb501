#pragma once
// One code-directory hash with the service's digest-type number.

#include <cstdint>
#include <string>

#include "platform/values/value.h"

namespace valdrin {

class VDCDHash {
 public:
  VDCDHash(vorne::Data data, std::uint32_t algorithm) : data_(std::move(data)), algorithm_(algorithm) {}
  virtual ~VDCDHash() = default;

  // The same text as asHexString().
  virtual std::string description() const;
  // Every byte as two lower-case hex digits, no separator.
  virtual std::string asHexString() const;

  const vorne::Data& data() const { return data_; }
  // The service's digest type (2 is SHA-256).
  std::uint32_t algorithm() const { return algorithm_; }

 private:
  const vorne::Data data_;
  const std::uint32_t algorithm_;
};

}  // namespace valdrin
