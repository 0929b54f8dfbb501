#pragma once
// What the alert's machine tests share: a virtual X display, the console
// record that names it, a look at the panel's process, and screenshots.

#include <sys/types.h>

#include <string>
#include <vector>

namespace valdrin::alert_testing {

// The console user of every Vorne machine: "avery", uid 501.
inline constexpr const char* kConsoleUser = "avery";
inline constexpr const char* kConsoleUid = "501";

// An Xvfb server on `name` (":7"), 640x480, for the life of the object.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(std::string name = ":7");
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Whether the server is up (its socket is there).
  bool started() const { return started_; }
  const std::string& name() const { return name_; }

  // The standard output of a shell command run against this display, without
  // its last line feeds; empty when it fails.
  std::string run(const std::string& command) const;
  // The id of the first visible panel window, waiting until one shows;
  // empty when none shows.
  std::string panelWindow() const;
  // Saves the whole screen as a PNG; false when it cannot.
  bool saveScreenshot(const std::string& path) const;

 private:
  std::string name_;
  pid_t server_ = -1;
  bool started_ = false;
};

// Writes the machine's console record for the console user, with `display`
// as its display, or without one when it is empty.
void writeConsoleRecord(const std::string& display);

// The arguments of a process, and the "Uid:" line's ids ("501\t501\t...").
std::vector<std::string> commandLineOf(const std::string& pid);
std::string ownerOf(const std::string& pid);

}  // namespace valdrin::alert_testing
