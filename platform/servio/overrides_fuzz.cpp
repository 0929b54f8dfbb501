// A user's overrides file is written by servio but sits where that user owns
// it: any bytes must either be refused or give labels within the bounds, and
// a user's file may speak for that user alone.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <string>

#include "platform/servio/supervisor.h"
#include "platform/values/plist_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorne::servio;
  if (size == 0) return 0;
  // The first byte picks whose file it is: the system domain's or user 501's.
  const DomainKey owner = data[0] % 2 == 0 ? kSystemDomain : 501;
  vorne::Value plist;
  try {
    plist = vorne::readPropertyList(std::span(data + 1, size - 1));
  } catch (const vorne::PropertyListError&) {
    return 0;
  }
  const auto* file = plist.asDictionary();
  if (file == nullptr) return 0;
  std::map<DomainKey, std::set<std::string>> disabled;
  addDisabledLabels(*file, owner, disabled);
  for (const auto& [domain, labels] : disabled) {
    if (owner != kSystemDomain && domain != owner) std::abort();
    if (labels.size() > kMaximumDisabledLabelsPerDomain) std::abort();
    for (const auto& label : labels) {
      if (label.empty() || label.size() > kMaximumLabelLength) std::abort();
    }
  }
  return 0;
}
