/*
 * Wraps the framework's alert panel, forwarding texts, help anchor and the modal run to one panel
 * object made in the constructor and kept for the window's whole life.
 */
#include "engine/utilities/alerts/alert_window.h"

#include "engine/core/logging/engine_log.h"

namespace valdrin::engine {

AlertWindow::AlertWindow(const std::string& messageText, const std::string& informativeText)
    : alert_(std::make_shared<VDAlertWindow>(messageText, informativeText)) {}

void AlertWindow::setHelpAnchor(const std::string& anchor) {
  // An empty anchor leaves an earlier anchor and its help button as they were.
  if (anchor.empty()) {
    verboseLog("Could not set helpAnchor");
    return;
  }
  alert_->setHelpAnchor(anchor);
  alert_->setShowsHelp(true);
}

VDModalResponse AlertWindow::runModal() { return alert_->runModalForAnswer(); }

void AlertWindow::setMessageText(const std::string& text) { alert_->setMessageText(text); }

void AlertWindow::setInformativeText(const std::string& text) { alert_->setInformativeText(text); }

}  // namespace valdrin::engine
