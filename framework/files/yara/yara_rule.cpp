/*
 * Turns a library rule record into strings and lists that the rule owns. The constructor for
 * records reads metadata and tags through two static helpers, each of which walks library memory
 * up to its own end mark.
 */
#include "framework/files/yara/yara_rule.h"

#include <cstring>

#include "framework/files/yara/yara_generation.h"

namespace valdrin {

YaraRule::YaraRule(const YR_RULE& rule)
    : identifier_(rule.identifier == nullptr ? std::string() : std::string(rule.identifier)),
      metadata_(readMetadata(rule.metas)),
      tags_(readTags(rule.tags)) {}

YaraRule::YaraRule(std::string identifier, std::vector<YaraMeta> metadata, std::vector<std::string> tags)
    : identifier_(std::move(identifier)), metadata_(std::move(metadata)), tags_(std::move(tags)) {}

std::string YaraRule::description() const { return "YaraRule[" + identifier_ + "]"; }

std::vector<YaraMeta> YaraRule::readMetadata(const YR_META* first) {
  std::vector<YaraMeta> metadata;
  for (const YR_META* record = first; record != nullptr; ++record) {
    // Copied before the mark is tested, so the last record is kept too.
    metadata.emplace_back(*record);
    if (vd_yara_meta_rule_is_last(record)) break;
  }
  return metadata;
}

std::vector<std::string> YaraRule::readTags(const char* first) {
  std::vector<std::string> tags;
  if (first == nullptr) return tags;
  // Steps over the tag and its NUL: after "alpha" at 0 comes offset 6.
  for (const char* tag = first; *tag != '\0'; tag += std::strlen(tag) + 1) {
    tags.emplace_back(tag);
  }
  return tags;
}

}  // namespace valdrin
