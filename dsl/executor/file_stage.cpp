// The file stage: the entries the records name, each deleted once through
// the file API, whose deletion works on descriptors and never follows a
// link it was not meant to.
//
// An entry whose record has conditions is checked first and deleted after,
// as root, often in folders anyone can write: between the two, the item at
// its path could be swapped for another (or for a link to one), which would
// then be deleted unchecked. So the item at the path is pinned before its
// conditions are assessed: opened without following a link, and held open
// until the stage ends, so that its inode number cannot pass to a new item.
// The deletion then goes through the file API's delete by identity (device
// and inode), which leaves a swapped-in item alone and reports the deletion
// as failed.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "dsl/executor/remediator.h"
#include "dsl/executor/stage_support.h"
#include "dsl/executor/system_items.h"
#include "framework/files/path/path_protocols.h"
#include "framework/files/path/pinned_item.h"

namespace valdrin::dsl {
namespace {

struct Deletion {
  std::shared_ptr<VDPluginPathProtocol> entry;
  std::optional<VDPinnedItem> checked;  // absent: the record had no conditions
};

}  // namespace

RemediationList Remediator::remediateFiles(const std::vector<FileRemediation>& records) {
  RemediationList followUps;
  std::vector<Deletion> toDelete;
  std::vector<std::shared_ptr<VDPluginPathProtocol>> reported;
  for (const auto& record : records) {
    if (!record.filepath || !record.filepath->exists()) continue;
    // Nothing of the system's own goes, whatever a record names.
    if (removalTouchesSystem(record.filepath->getPath()) || isSystemJobFile(record.filepath->getPath())) continue;
    std::optional<VDPinnedItem> checked;
    if (!record.conditions.empty() && !record.reportOnly) {
      checked = pinItem(record.filepath->getPath());
      if (!checked) continue;  // gone since it was found
    }
    if (!allHold(record.conditions, record.filepath)) continue;
    const auto url = record.filepath->getURL();
    stages::append(followUps, record.followUpRemediations);
    if (record.reportOnly) {
      if (std::none_of(reported.begin(), reported.end(), [&](const auto& held) { return held->getURL() == url; })) {
        reported.push_back(record.filepath);
      }
      continue;
    }
    if (std::none_of(toDelete.begin(), toDelete.end(), [&](const Deletion& held) { return held.entry->getURL() == url; })) {
      toDelete.push_back({record.filepath, std::move(checked)});
    }
  }

  for (const auto& deletion : toDelete) {
    statusReports().remediate("File: " + deletion.entry->description(), [&deletion] {
      if (deletion.checked) {
        deletion.entry->deleteItem(deletion.checked->identity);
      } else {
        deletion.entry->deleteItem();
      }
    });
  }
  for (const auto& entry : reported) {
    const auto path = entry->getPath();
    if (std::any_of(toDelete.begin(), toDelete.end(),
                    [&](const Deletion& deleted) { return deleted.entry->getPath() == path; })) {
      continue;
    }
    entry->uploadMetadata();
  }
  return followUps;
}

}  // namespace valdrin::dsl
