#pragma once
// One typed external variable that rule text may refer to, defined in a
// matcher's compiler before its rules are added.

#include "framework/files/yara/yara_library.h"

#include <cstdint>
#include <optional>
#include <string>

namespace valdrin {

class YaraRuleVariable {
 public:
  enum class VariableType { Integer = 0, Float = 1, Boolean = 2, String = 3 };

  YaraRuleVariable(std::string identifier, std::int64_t value);
  // Without this an int literal would fit three forms equally well.
  YaraRuleVariable(std::string identifier, int value);
  YaraRuleVariable(std::string identifier, double value);
  YaraRuleVariable(std::string identifier, bool value);
  YaraRuleVariable(std::string identifier, std::string value);
  // Without this a string literal would pick the Boolean form.
  YaraRuleVariable(std::string identifier, const char* value);

  // "YaraRuleVariable[" + identifier + "]"; the value never shows.
  std::string description() const;
  const std::string& identifier() const { return identifier_; }
  VariableType type() const { return type_; }

  const std::optional<std::int64_t>& intValue() const { return intValue_; }
  const std::optional<double>& floatValue() const { return floatValue_; }
  const std::optional<bool>& boolValue() const { return boolValue_; }
  const std::optional<std::string>& stringValue() const { return stringValue_; }
  void setIntValue(std::optional<std::int64_t> value) { intValue_ = value; }
  void setFloatValue(std::optional<double> value) { floatValue_ = value; }
  void setBoolValue(std::optional<bool> value) { boolValue_ = value; }
  void setStringValue(std::optional<std::string> value) { stringValue_ = std::move(value); }

  // Defines the variable in `compiler`. Throws YaraError(InternalError) when
  // the value of its type is absent or the library refuses it (an identifier
  // defined twice, for one).
  void addToCompiler(YR_COMPILER* compiler) const;

 private:
  YaraRuleVariable(std::string identifier, VariableType type);

  std::string identifier_;
  VariableType type_;
  std::optional<std::int64_t> intValue_;
  std::optional<double> floatValue_;
  std::optional<bool> boolValue_;
  std::optional<std::string> stringValue_;
};

}  // namespace valdrin
