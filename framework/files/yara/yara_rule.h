#pragma once
// One YARA rule as a scan reported it: identifier, metadata and tags, copied
// out of the library's rule record so the rule refers to no library memory.

#include "framework/files/yara/yara_library.h"

#include <memory>
#include <string>
#include <vector>

#include "framework/files/yara/yara_meta.h"

namespace valdrin {

class YaraRuleProtocol {
 public:
  virtual ~YaraRuleProtocol() = default;
  virtual std::string description() const = 0;
  virtual const std::string& identifier() const = 0;
  virtual const std::vector<YaraMeta>& metadata() const = 0;
  virtual const std::vector<std::string>& tags() const = 0;
};

class YaraRule : public YaraRuleProtocol {
 public:
  // Reads the record; a metadata record of an unknown type throws
  // YaraError(InternalError) and no rule is made.
  explicit YaraRule(const YR_RULE& rule);
  YaraRule(std::string identifier, std::vector<YaraMeta> metadata, std::vector<std::string> tags);

  // "YaraRule[" + identifier + "]".
  std::string description() const override;
  const std::string& identifier() const override { return identifier_; }
  const std::vector<YaraMeta>& metadata() const override { return metadata_; }
  const std::vector<std::string>& tags() const override { return tags_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  void setMetadata(std::vector<YaraMeta> metadata) { metadata_ = std::move(metadata); }
  void setTags(std::vector<std::string> tags) { tags_ = std::move(tags); }

  // The metadata records of a rule, in record order, up to the one marked
  // last in its rule; none for a null pointer.
  static std::vector<YaraMeta> readMetadata(const YR_META* first);
  // The run of NUL-terminated tags ended by an empty one; none for a null pointer.
  static std::vector<std::string> readTags(const char* first);

 private:
  std::string identifier_;
  std::vector<YaraMeta> metadata_;
  std::vector<std::string> tags_;
};

}  // namespace valdrin
