#pragma once
// A simple modal alert that tells the user at the console something.

#include <string>

namespace valdrin {

class VDAlertGUIProtocol {
 public:
  virtual ~VDAlertGUIProtocol() = default;
  virtual void setMessageText(const std::string& text) = 0;
  virtual void setInformativeText(const std::string& text) = 0;
  // Shows the alert and returns once the user has dismissed it.
  virtual void runModal() = 0;
};

}  // namespace valdrin
