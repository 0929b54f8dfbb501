#pragma once
// Reading and writing property lists (over libplist).

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/values/value.h"

namespace vorne {

// A property list that cannot be read or a value that cannot be written.
class PropertyListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads an XML or a binary property list (told apart by their first bytes).
Value readPropertyList(std::span<const std::uint8_t> bytes);
Value readPropertyList(const std::string& text);

// Writes an XML property list. A null value cannot be written: it throws.
std::string writeXmlPropertyList(const Value& value);

}  // namespace vorne
