/*
 * Wraps actions so that a target already handled is passed over as a success. The wrappers look at
 * the shared records when they are called, not when they are made, and they capture `this`, so the
 * object must outlive them.
 */
#include "plugins/Nesquar/handled_targets.h"

#include <algorithm>

#include "framework/runtime/utilities/url_prefix.h"

namespace valdrin::nesquar {

HandledTargets::Action HandledTargets::once(std::string key, Action action) {
  return [this, key = std::move(key), action = std::move(action)] {
    if (done_.contains(key)) return;
    action();
    // Reached only if the action did not throw, so a failed one can be tried again.
    done_.insert(key);
  };
}

HandledTargets::Action HandledTargets::deletion(std::shared_ptr<VDPluginPathProtocol> entry) {
  // Taken before `entry` is moved into the lambda.
  auto path = entry->getPath();
  return removal(std::move(path), [entry = std::move(entry)] { entry->deleteItem(); });
}

HandledTargets::Action HandledTargets::removal(std::string path, Action removal) {
  return [this, path = std::move(path), removal = std::move(removal)] {
    if (deleted(path)) return;
    removal();
    deletedPaths_.push_back(path);
  };
}

bool HandledTargets::deleted(const std::string& path) const {
  return std::any_of(deletedPaths_.begin(), deletedPaths_.end(),
                     [&path](const std::string& folder) { return hasPrefix(path, folder); });
}

}  // namespace valdrin::nesquar
