#include "framework/files/yara/yara_meta.h"

#include "framework/files/yara/yara_error.h"
#include "framework/runtime/logger/logger.h"

namespace valdrin {
namespace {

std::string textOf(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// One logger for all items: scans build thousands of items and only a broken
// record ever writes. Never destroyed: a scan may still run at exit.
VDLogger& metaLogger() {
  static auto* logger = new VDLogger(kFrameworkLogSubsystem, "YARAMeta");
  return *logger;
}

}  // namespace

std::string YaraMetaType::text() const {
  switch (value_) {
    case Null: return "NULL";
    case Integer: return "Integer";
    case String: return "String";
    case Boolean: return "Boolean";
  }
  return "Unknown";
}

YaraMeta::YaraMeta(const char* identifier, const char* stringValue, std::int64_t integerValue, std::int32_t type)
    : identifier_(textOf(identifier)) {
  switch (type) {
    case YaraMetaType::Null:
      type_ = YaraMetaType::Null;
      break;
    case YaraMetaType::Integer:
      type_ = YaraMetaType::Integer;
      intValue_ = integerValue;
      break;
    case YaraMetaType::String:
      type_ = YaraMetaType::String;
      stringValue_ = textOf(stringValue);
      break;
    case YaraMetaType::Boolean:
      // The library stores true as 1; any other number reads as false.
      type_ = YaraMetaType::Boolean;
      boolValue_ = integerValue == 1;
      break;
    default:
      metaLogger().critical("Unknown meta type: " + std::to_string(type), true);
      throw YaraError(YaraError::InternalError);
  }
}

YaraMeta::YaraMeta(const YR_META& record) : YaraMeta(record.identifier, record.string, record.integer, record.type) {}

std::string YaraMeta::description() const { return "YaraMeta" + type_.text() + "[" + identifier_ + "]"; }

std::int64_t YaraMeta::getIntValue() const {
  if (!intValue_) throw YaraError(YaraError::YaraMetaTypeError);
  return *intValue_;
}

std::string YaraMeta::getStringValue() const {
  if (!stringValue_) throw YaraError(YaraError::YaraMetaTypeError);
  return *stringValue_;
}

bool YaraMeta::getBoolValue() const {
  if (!boolValue_) throw YaraError(YaraError::YaraMetaTypeError);
  return *boolValue_;
}

}  // namespace valdrin
