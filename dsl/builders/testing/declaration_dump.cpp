/*
 * Renders a remediation list as numbered text that a test can compare. The walk is recursive: dump
 * numbers the records of one level, describe turns each into its kind, tag, flags and conditions,
 * and the follow-ups are dumped one indent deeper. Conditions are printed from the constraint they
 * carry and are not assessed. Hosts, paths, tags and string values pass through printableText, so
 * a line break inside one cannot split a record's line, which dumpedLines relies on when it cuts
 * the text at newlines.
 */
#include "dsl/builders/testing/declaration_dump.h"

#include <any>
#include <type_traits>
#include <map>
#include <string_view>
#include <variant>

#include "dsl/conditions/condition_model.h"
#include "dsl/text/printable_text.h"
#include "dsl/value/value.h"
#include "framework/files/path/path_protocols.h"
#include "framework/files/yara/yara_matcher.h"

namespace valdrin::dsl::testing {
namespace {

std::string quoted(std::string_view text) { return "\"" + printableText(text) + "\""; }

// Items appear in list order, so two ports give "[8080, 9090]" and an empty list gives "[]".
template <typename Item, typename Show>
std::string listed(const std::vector<Item>& items, Show show) {
  std::string text = "[";
  // show has to return a std::string: the separator is a plain character pointer, and + can join
  // that only to a string object.
  for (std::size_t index = 0; index < items.size(); ++index) text += (index ? ", " : "") + show(items[index]);
  return text + "]";
}

// The space goes in front of the name, so the pieces of a line can be appended one after another
// without separators; an unset flag leaves no trace.
void flag(std::string& line, bool set, std::string_view name) {
  if (set) line += " " + std::string(name);
}

// An empty list would print as "=0"; both callers test for that first, so a zero count does not
// appear.
template <typename List>
void count(std::string& line, std::string_view name, const List& list) {
  line += " " + std::string(name) + "=" + std::to_string(list.size());
}

std::string shownValue(const Value& value) {
  std::string text = std::string(caseName(value.kind())) + "(";
  switch (value.kind()) {
    case Value::Case::Bool: text += value.flag() ? "true" : "false"; break;
    // A single number is read through the same list as a group, so it also prints in brackets.
    case Value::Case::Int:
    case Value::Case::IntGroup:
      text += listed(value.numbers(), [](std::int64_t number) { return std::to_string(number); });
      break;
    case Value::Case::Wildcard: break;
    // Every kind without its own case is read as texts. A new kind that holds no text needs a case
    // above, and because of this default the compiler will not warn that it is absent.
    default: text += listed(value.texts(), [](const std::string& each) { return quoted(each); });
  }
  return text + ")";
}

// std::map iterates in key order, so the output does not depend on the order in which entries were
// inserted.
template <typename Key>
std::string shownMap(const std::map<Key, Value>& entries) {
  std::string text = "{";
  bool first = true;
  for (const auto& [key, value] : entries) {
    // The choice must be made at compile time: std::to_string has no overload for a string key, so
    // an ordinary if would not compile.
    if constexpr (std::is_same_v<Key, std::string>) {
      text += (first ? "" : ", ") + quoted(key) + ": " + shownValue(value);
    } else {
      text += (first ? "" : ", ") + std::to_string(key) + ": " + shownValue(value);
    }
    first = false;
  }
  return text + "}";
}

// Declared ahead because the two functions call each other: a condition's constraint may itself be
// a list of file conditions.
template <typename Wrapper>
std::string shownConditions(const std::vector<Wrapper>& conditions);

// What a condition was made with, as far as it can be shown: flags,
// numbers, texts, values, nested condition lists; a rule shows as "rule".
std::string shownConstraint(const std::any& constraint) {
  // any_cast finds a value only under the exact type it was stored as. A plain int, for instance,
  // matches none of these tests and ends as "?".
  if (const auto* flag = std::any_cast<bool>(&constraint)) return *flag ? "true" : "false";
  if (const auto* number = std::any_cast<std::int64_t>(&constraint)) return std::to_string(*number);
  if (const auto* text = std::any_cast<std::string>(&constraint)) return quoted(*text);
  if (const auto* value = std::any_cast<Value>(&constraint)) return shownValue(*value);
  if (const auto* byIndex = std::any_cast<std::map<std::int64_t, Value>>(&constraint)) return shownMap(*byIndex);
  if (const auto* byKey = std::any_cast<std::map<std::string, Value>>(&constraint)) return shownMap(*byKey);
  if (const auto* nested = std::any_cast<FileConditions>(&constraint)) return shownConditions(*nested);
  // This tests the stored type, not the pointer, so a null matcher also shows as "rule".
  if (std::any_cast<std::shared_ptr<YaraMatcherProtocol>>(&constraint)) return "rule";
  // "?" marks a constraint of a type not listed above; an empty one leaves the parentheses empty.
  return constraint.has_value() ? "?" : "";
}

template <typename Wrapper>
std::string shownConditions(const std::vector<Wrapper>& conditions) {
  return listed(conditions, [](const Wrapper& condition) {
    // A wrapper made by hand has no kind and prints as "Condition(...)".
    return (condition.kind.empty() ? std::string("Condition") : condition.kind) + "(" +
           shownConstraint(condition.constraint) + ")";
  });
}

template <typename Wrapper>
void conditionsOf(std::string& line, const std::vector<Wrapper>& conditions) {
  line += " conditions=" + shownConditions(conditions);
}

// The kind's own words, after the kind and the shared tag and flag.
std::string describe(const AnyRemediation& record) {
  // Two strings are filled because the shared tag and reportOnly come before the kind's own words
  // but are added last: they go onto kind, and own is joined at the end.
  std::string kind;
  std::string own;
  if (const auto* proxy = record.as<ProxyRemediation>()) {
    kind = "proxy";
    own += " hosts=" + listed(proxy->hosts, [](const std::string& host) { return printableText(host); });
    own += " ports=" + listed(proxy->ports, [](std::int64_t port) { return std::to_string(port); });
  } else if (const auto* service = record.as<ServiceRemediation>()) {
    kind = "service";
    flag(own, service->unloadOnly, "unloadOnly");
    flag(own, service->deleteBundleToo, "deleteBundleToo");
    conditionsOf(own, service->conditions);
    // Callbacks are functions with nothing printable inside, so their number stands for them.
    if (!service->onMatchCallbacks.empty()) count(own, "onMatch", service->onMatchCallbacks);
  } else if (const auto* file = record.as<FileRemediation>()) {
    kind = "file";
    // A missing path is the bare word none, which differs from a path that is really called
    // "none", since that one is quoted.
    own += " path=" + (file->filepath ? quoted(file->filepath->getPath()) : std::string("none"));
    conditionsOf(own, file->conditions);
  } else if (const auto* process = record.as<ProcessRemediation>()) {
    kind = "process";
    flag(own, process->deleteExecutable, "deleteExecutable");
    flag(own, process->includePlatform, "includePlatform");
    conditionsOf(own, process->conditions);
  } else if (const auto* extension = record.as<LorwynAppExtensionRemediation>()) {
    kind = "lorwynAppExtension";
    conditionsOf(own, extension->conditions);
  }
  if (record.tag()) kind += " tag=" + quoted(*record.tag());
  flag(kind, record.reportOnly(), "reportOnly");
  return kind + own;
}

void dump(const RemediationList& records, const std::string& indent, std::string& out) {
  for (std::size_t index = 0; index < records.size(); ++index) {
    const auto& record = records[index];
    // Numbers start at 1 again on each level.
    out += indent + std::to_string(index + 1) + ". " + describe(record);
    const auto& followUps = record.followUpRemediations();
    if (!followUps.empty()) count(out, "followUps", followUps);
    out += "\n";
    // Three spaces are the width of "1. ", so follow-ups line up under their record's text. The
    // recursion ends at a record with an empty list.
    dump(followUps, indent + "   ", out);
  }
}

}  // namespace

std::string dumpDeclarations(const RemediationList& records) {
  std::string out;
  dump(records, "", out);
  return out;
}

std::vector<std::string> dumpedLines(const Remediations& declarations) {
  std::vector<std::string> lines;
  const std::string text = dumpDeclarations(declarations);
  std::size_t start = 0;
  // Each record ends in a newline, so nothing is left over after the last one. For "ab\ncd\n" the
  // cuts fall at 2 and 5, start moves to 3 and then 6, and the next search finds nothing; an empty
  // list gives no lines.
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace valdrin::dsl::testing
