#include "dsl/builders/testing/declaration_dump.h"

#include <string_view>
#include <variant>

#include "framework/files/path/path_protocols.h"
#include "tools/common/printable_text.h"

namespace valdrin::dsl::testing {
namespace {

std::string quoted(std::string_view text) { return "\"" + vorne::tools::printableText(text) + "\""; }

template <typename Item, typename Show>
std::string listed(const std::vector<Item>& items, Show show) {
  std::string text = "[";
  for (std::size_t index = 0; index < items.size(); ++index) text += (index ? ", " : "") + show(items[index]);
  return text + "]";
}

void flag(std::string& line, bool set, std::string_view name) {
  if (set) line += " " + std::string(name);
}

template <typename List>
void count(std::string& line, std::string_view name, const List& list) {
  line += " " + std::string(name) + "=" + std::to_string(list.size());
}

// The kind's own words, after the kind and the shared tag and flag.
std::string describe(const AnyRemediation& record) {
  std::string kind;
  std::string own;
  if (const auto* proxy = record.as<ProxyRemediation>()) {
    kind = "proxy";
    own += " hosts=" + listed(proxy->hosts, [](const std::string& host) { return vorne::tools::printableText(host); });
    own += " ports=" + listed(proxy->ports, [](std::int64_t port) { return std::to_string(port); });
  } else if (const auto* service = record.as<ServiceRemediation>()) {
    kind = "service";
    flag(own, service->unloadOnly, "unloadOnly");
    flag(own, service->deleteBundleToo, "deleteBundleToo");
    count(own, "conditions", service->conditions);
    if (!service->onMatchCallbacks.empty()) count(own, "onMatch", service->onMatchCallbacks);
  } else if (const auto* file = record.as<FileRemediation>()) {
    kind = "file";
    own += " path=" + (file->filepath ? quoted(file->filepath->getPath()) : std::string("none"));
    count(own, "conditions", file->conditions);
  } else if (const auto* process = record.as<ProcessRemediation>()) {
    kind = "process";
    flag(own, process->deleteExecutable, "deleteExecutable");
    flag(own, process->includePlatform, "includePlatform");
    count(own, "conditions", process->conditions);
  } else if (const auto* extension = record.as<LorwynAppExtensionRemediation>()) {
    kind = "lorwynAppExtension";
    count(own, "conditions", extension->conditions);
  }
  if (record.tag()) kind += " tag=" + quoted(*record.tag());
  flag(kind, record.reportOnly(), "reportOnly");
  return kind + own;
}

void dump(const RemediationList& records, const std::string& indent, std::string& out) {
  for (std::size_t index = 0; index < records.size(); ++index) {
    const auto& record = records[index];
    out += indent + std::to_string(index + 1) + ". " + describe(record);
    const auto& followUps = record.followUpRemediations();
    if (!followUps.empty()) count(out, "followUps", followUps);
    out += "\n";
    dump(followUps, indent + "   ", out);
  }
}

}  // namespace

std::string dumpDeclarations(const RemediationList& records) {
  std::string out;
  dump(records, "", out);
  return out;
}

}  // namespace valdrin::dsl::testing
