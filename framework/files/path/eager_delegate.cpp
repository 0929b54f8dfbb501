/*
 * Decides after each error whether a removal goes on, and keeps a record of what failed. The first
 * error for a URL is stored, logged, turned into a status and sent as a Report event; a second one
 * for the same URL answers false, so a caller that keeps retrying one item cannot go on for ever.
 */
#include "framework/files/path/eager_delegate.h"

#include <algorithm>

#include "framework/files/path/path_links.h"
#include "framework/files/path/plugin_path.h"
#include "framework/runtime/utilities/sanitize_path.h"

namespace valdrin {

EagerFileManagerDelegate::EagerFileManagerDelegate() : logger_("PathAPI") {}

bool EagerFileManagerDelegate::shouldProceedAfterError(const Error& error, const vorne::FileURL& url) {
  const auto& path = url.path();
  if (std::find(already_tried.begin(), already_tried.end(), url) != already_tried.end()) {
    logger_.error("Tried to delete the same item (" + path + " twice, aborting deletion. Error: " + error.text(), false);
    return false;
  }
  already_tried.push_back(url);
  logger_.error("Error deleting '" + path + "': " + error.text() + ". Continuing.", false);
  // The status text, which the event also carries, has the sanitised path: /Users/avery/x becomes
  // /Users/USER/x.
  ValdrinPluginCompletionStatus failure(ValdrinPluginCompletionStatus::Code::FailedToRemediate,
                                        "Error deleting path: " + VDSanitizePath(path) + ": " + error.text() + ".");
  failures_.push_back(failure);
  auto entry = VDPluginPath::makeEntry(url);
  auto event = makePathEvent(*entry);
  event->setAction(VDPathEventAction::Report);
  event->setStatus(failure);
  event->send();
  return true;
}

}  // namespace valdrin
