#pragma once
// The hub's alert: a modal panel with a message, an informative text and the
// badged drive-security icon, shown to the user at the console.

#include <memory>
#include <string>

#include "framework/runtime/alert/alert_gui_protocol.h"
#include "framework/runtime/logger/logger.h"

namespace valdrin {

// What the panel shows; made with the window and never replaced. The panel
// program draws the badged icon itself (VDBadgedIcon), so plugins never load
// the drawing libraries.
struct VDAlertPanel {
  std::string messageText;
  std::string informativeText;
};

class VDAlertWindow : public VDAlertGUIProtocol {
 public:
  VDAlertWindow(const std::string& message, const std::string& information);

  virtual std::shared_ptr<VDLogger> logger() const { return logger_; }
  virtual void setLogger(std::shared_ptr<VDLogger> logger) { logger_ = std::move(logger); }
  const VDAlertPanel& alert() const { return alert_; }

  void setMessageText(const std::string& text) override { alert_.messageText = text; }
  void setInformativeText(const std::string& text) override { alert_.informativeText = text; }
  // Nothing of the user's answer comes back (no caller reads one).
  void runModal() override;

 private:
  std::shared_ptr<VDLogger> logger_;
  VDAlertPanel alert_;
};

}  // namespace valdrin
