// The file stage: the entries the records name, each deleted once through
// the file API, whose deletion works on descriptors and never follows a
// link it was not meant to.

#include <algorithm>
#include <string>

#include "dsl/executor/remediator.h"
#include "dsl/executor/stage_support.h"
#include "framework/files/path/path_protocols.h"

namespace valdrin::dsl {
namespace {

using Entries = std::vector<std::shared_ptr<VDPluginPathProtocol>>;

void addOnce(Entries& list, const std::shared_ptr<VDPluginPathProtocol>& entry) {
  const auto url = entry->getURL();
  if (std::none_of(list.begin(), list.end(), [&](const auto& held) { return held->getURL() == url; })) {
    list.push_back(entry);
  }
}

}  // namespace

RemediationList Remediator::remediateFiles(const std::vector<FileRemediation>& records) {
  RemediationList followUps;
  Entries toDelete;
  Entries reported;
  for (const auto& record : records) {
    if (!record.filepath || !record.filepath->exists()) continue;
    if (!allHold(record.conditions, record.filepath)) continue;
    if (record.reportOnly) {
      addOnce(reported, record.filepath);
      continue;
    }
    stages::append(followUps, record.followUpRemediations);
    addOnce(toDelete, record.filepath);
  }

  for (const auto& entry : toDelete) {
    statusReports().remediate("File: " + entry->description(), [entry] { entry->deleteItem(); });
  }
  for (const auto& entry : reported) {
    const auto path = entry->getPath();
    if (std::any_of(toDelete.begin(), toDelete.end(), [&](const auto& deleted) { return deleted->getPath() == path; })) {
      continue;
    }
    entry->uploadMetadata();
  }
  return followUps;
}

}  // namespace valdrin::dsl
