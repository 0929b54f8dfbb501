/*
 * Builds a typed value from one of several C++ types and hands it to a YARA compiler as an
 * external variable. Each public constructor ends in the private one, which fixes the type and
 * leaves the optional values empty, and then fills the value of that type. The setters change a
 * value but not the type, so addToCompiler picks the value by type_ and can still find it empty.
 */
#include "framework/files/yara/yara_rule_variable.h"

#include "framework/files/yara/yara_error.h"
#include "framework/runtime/logger/logger.h"

namespace valdrin {
namespace {

VDLogger variableLogger() { return VDLogger(kFrameworkLogSubsystem, "YARARuleVariable"); }

// Both failures of addToCompiler throw the same error code, so the log line is what tells them
// apart. Because this never returns, the callers may dereference the optional right after their
// check.
[[noreturn]] void throwMissingValue(const char* kind) {
  variableLogger().critical(std::string(kind) + " variable has no value", true);
  throw YaraError(YaraError::InternalError);
}

}  // namespace

YaraRuleVariable::YaraRuleVariable(std::string identifier, VariableType type)
    : identifier_(std::move(identifier)), type_(type) {}

YaraRuleVariable::YaraRuleVariable(std::string identifier, std::int64_t value)
    : YaraRuleVariable(std::move(identifier), VariableType::Integer) {
  intValue_ = value;
}

YaraRuleVariable::YaraRuleVariable(std::string identifier, int value)
    : YaraRuleVariable(std::move(identifier), static_cast<std::int64_t>(value)) {}

YaraRuleVariable::YaraRuleVariable(std::string identifier, double value)
    : YaraRuleVariable(std::move(identifier), VariableType::Float) {
  floatValue_ = value;
}

YaraRuleVariable::YaraRuleVariable(std::string identifier, bool value)
    : YaraRuleVariable(std::move(identifier), VariableType::Boolean) {
  boolValue_ = value;
}

YaraRuleVariable::YaraRuleVariable(std::string identifier, std::string value)
    : YaraRuleVariable(std::move(identifier), VariableType::String) {
  stringValue_ = std::move(value);
}

// The text is copied into a string: value must not be null, but it need not outlive the call.
YaraRuleVariable::YaraRuleVariable(std::string identifier, const char* value)
    : YaraRuleVariable(std::move(identifier), std::string(value)) {}

std::string YaraRuleVariable::description() const { return "YaraRuleVariable[" + identifier_ + "]"; }

void YaraRuleVariable::addToCompiler(YR_COMPILER* compiler) const {
  // Starts as a failure, so a type outside the cases below ends in the error path instead of
  // passing as defined.
  int code = ERROR_INTERNAL_FATAL_ERROR;
  const char* identifier = identifier_.c_str();
  switch (type_) {
    case VariableType::Integer:
      if (!intValue_) throwMissingValue("Integer");
      code = yr_compiler_define_integer_variable(compiler, identifier, *intValue_);
      break;
    case VariableType::Float:
      if (!floatValue_) throwMissingValue("Float");
      code = yr_compiler_define_float_variable(compiler, identifier, *floatValue_);
      break;
    case VariableType::Boolean:
      if (!boolValue_) throwMissingValue("Boolean");
      code = yr_compiler_define_boolean_variable(compiler, identifier, *boolValue_ ? 1 : 0);
      break;
    case VariableType::String:
      if (!stringValue_) throwMissingValue("String");
      code = yr_compiler_define_string_variable(compiler, identifier, stringValue_->c_str());
      break;
  }
  if (code == ERROR_SUCCESS) return;
  // Only the duplicate is put into words; another code is logged as its number.
  const std::string reason =
      code == ERROR_DUPLICATED_EXTERNAL_VARIABLE ? std::string("Duplicated external variable") : std::to_string(code);
  variableLogger().error("Failed to add variable " + description() + " to compiler: " + reason, true);
  throw YaraError(YaraError::InternalError);
}

}  // namespace valdrin
