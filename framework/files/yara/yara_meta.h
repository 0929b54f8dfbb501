#pragma once
// One metadata item of a YARA rule, copied out of the library's record so it
// outlives the scan and the matcher.

#include "framework/files/yara/yara_library.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace valdrin {

// The values are the library's metadata type numbers.
class YaraMetaType {
 public:
  enum Case : std::int32_t { Null = 0, Integer = 1, String = 2, Boolean = 3 };

  constexpr YaraMetaType(Case value) : value_(value) {}

  constexpr Case value() const { return value_; }
  // "NULL", "Integer", "String" or "Boolean".
  std::string text() const;

  friend constexpr bool operator==(YaraMetaType a, YaraMetaType b) { return a.value_ == b.value_; }

 private:
  Case value_;
};

class YaraMetaProtocol {
 public:
  virtual ~YaraMetaProtocol() = default;
  virtual std::string description() const = 0;
  virtual const std::string& identifier() const = 0;
  virtual YaraMetaType type() const = 0;
  // The stored value of the item's own type; YaraError(YaraMetaTypeError)
  // when the item is of another type.
  virtual std::int64_t getIntValue() const = 0;
  virtual std::string getStringValue() const = 0;
  virtual bool getBoolValue() const = 0;
};

class YaraMeta : public YaraMetaProtocol {
 public:
  // The fields of one metadata record: identifier, string value, integer
  // value and type number. Throws YaraError(InternalError) for a type
  // number the library does not define.
  YaraMeta(const char* identifier, const char* stringValue, std::int64_t integerValue, std::int32_t type);
  // The same from a record of the linked library.
  explicit YaraMeta(const YR_META& record);

  // "YaraMeta" + type text + "[" + identifier + "]", e.g. YaraMetaString[author].
  std::string description() const override;
  const std::string& identifier() const override { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  YaraMetaType type() const override { return type_; }

  const std::optional<std::int64_t>& intValue() const { return intValue_; }
  const std::optional<std::string>& stringValue() const { return stringValue_; }
  const std::optional<bool>& boolValue() const { return boolValue_; }

  std::int64_t getIntValue() const override;
  std::string getStringValue() const override;
  bool getBoolValue() const override;

  friend bool operator==(const YaraMeta& a, const YaraMeta& b) {
    return a.identifier_ == b.identifier_ && a.type_ == b.type_ && a.intValue_ == b.intValue_ &&
           a.stringValue_ == b.stringValue_ && a.boolValue_ == b.boolValue_;
  }

 private:
  std::string identifier_;
  YaraMetaType type_ = YaraMetaType::Null;
  std::optional<std::int64_t> intValue_;
  std::optional<std::string> stringValue_;
  std::optional<bool> boolValue_;
};

}  // namespace valdrin

template <>
struct std::hash<valdrin::YaraMetaType> {
  std::size_t operator()(valdrin::YaraMetaType type) const noexcept {
    return std::hash<std::int32_t>{}(static_cast<std::int32_t>(type.value()));
  }
};
