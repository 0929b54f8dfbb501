/*
 * Forks an Xvfb server and keeps it for the object's life, so that tests can run shell commands
 * against its display and photograph it. The constructor waits for the server's socket, and the
 * destructor stops and reaps the child. The free functions stand apart from the class: one writes
 * the console record, the others read a process's details from /proc.
 */
#include "framework/runtime/alert/testing/virtual_display.h"

#include <gdk/gdk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/facts/console_user.h"

namespace valdrin::alert_testing {

using namespace std::chrono_literals;

VirtualDisplay::VirtualDisplay(std::string name) : name_(std::move(name)) {
  server_ = ::fork();
  if (server_ < 0) return;
  // In the child, execlp returns only on failure. _exit then ends it without running the exit
  // handlers or flushing the stdio buffers copied from the test process.
  if (server_ == 0) {
    ::execlp("Xvfb", "Xvfb", name_.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The leading colon is dropped: ":7" gives /tmp/.X11-unix/X7.
  const auto socket = "/tmp/.X11-unix/X" + name_.substr(1);
  // At most 200 waits of 50 ms, about 10 seconds, ending early once the socket appears.
  for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
  started_ = std::filesystem::exists(socket);
}

VirtualDisplay::~VirtualDisplay() {
  // After a failed fork server_ is -1, and kill(-1) would signal every process the test may
  // signal.
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    ::waitpid(server_, nullptr, 0);
  }
}

std::string VirtualDisplay::run(const std::string& command) const {
  // In a pipeline the assignment reaches the first command and the redirection the last: in
  // panelWindow() xdotool gets DISPLAY and head the redirection.
  const std::string line = "DISPLAY=" + name_ + " " + command + " 2>/dev/null";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // The status is the shell's, for a pipeline that of its last command; output already read is
  // dropped when it is not zero.
  if (::pclose(pipe) != 0) return {};
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string VirtualDisplay::panelWindow() const {
  return run("xdotool search --sync --onlyvisible --class ValdrinAlertPanel | head -n 1");
}

bool VirtualDisplay::saveScreenshot(const std::string& path) const {
  // Opens its own connection by name, so the test process needs no DISPLAY.
  GdkDisplay* display = gdk_display_open(name_.c_str());
  if (display == nullptr) return false;
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  const bool saved = shot != nullptr && gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  if (shot != nullptr) g_object_unref(shot);
  gdk_display_close(display);
  return saved;
}

void writeConsoleRecord(const std::string& display) {
  std::ofstream(vorne::kConsoleUserPath)
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Name</key><string>" << kConsoleUser
      << "</string><key>UID</key><integer>" << kConsoleUid << "</integer><key>GID</key><integer>20</integer>"
      << (display.empty() ? std::string() : "<key>Display</key><string>" + display + "</string>")
      << "</dict></plist>";
}

std::vector<std::string> commandLineOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  std::string current;
  for (const char c : raw) {
    // Each argument ends in a NUL, so "a\0\0b\0" gives "a", "" and "b". A process that cannot be
    // read gives an empty list.
    if (c == '\0') {
      arguments.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return arguments;
}

std::string ownerOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      // The search starts at 4, just past "Uid:", and skips the tab before the first id.
      const auto start = line.find_first_not_of("\t ", 4);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
  }
  return {};
}

}  // namespace valdrin::alert_testing
