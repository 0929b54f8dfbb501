#pragma once
// The hub's alert: a modal panel with a message, an informative text and the
// badged drive-security icon, shown to the user at the console.

#include <memory>
#include <string>

#include "framework/runtime/alert/alert_gui_protocol.h"
#include "framework/runtime/alert/alert_panel.h"
#include "framework/runtime/logger/logger.h"

namespace valdrin {

// The panel program draws the badged icon itself (VDBadgedIcon), so plugins
// never load the drawing libraries.
class VDAlertWindow : public VDAlertGUIProtocol {
 public:
  VDAlertWindow(const std::string& message, const std::string& information);

  virtual std::shared_ptr<VDLogger> logger() const { return logger_; }
  virtual void setLogger(std::shared_ptr<VDLogger> logger) { logger_ = std::move(logger); }
  const VDAlertPanel& alert() const { return alert_; }

  void setMessageText(const std::string& text) override { alert_.messageText = text; }
  void setInformativeText(const std::string& text) override { alert_.informativeText = text; }
  // Appends a button whose press answers `tag`. Without any, the panel shows
  // one "OK" button answering kVDAlertFirstButtonReturn.
  void addButton(const std::string& title, VDModalResponse tag) { alert_.buttons.push_back({title, tag}); }
  void setHelpAnchor(const std::string& anchor) { alert_.helpAnchor = anchor; }
  // The help button: pressing it shows its anchor and never answers the alert.
  void setShowsHelp(bool shows) { alert_.showsHelp = shows; }

  // Shows the panel and answers the pressed button's tag, or
  // noAnswerResponse(alert()) when no button was pressed (see runAlertPanelForAnswer).
  VDModalResponse runModalForAnswer();
  void runModal() override { runModalForAnswer(); }

 private:
  std::shared_ptr<VDLogger> logger_;
  VDAlertPanel alert_;
};

}  // namespace valdrin
