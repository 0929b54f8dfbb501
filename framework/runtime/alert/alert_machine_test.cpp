// The alert panel on a virtual X display in a Vorne machine: shown as the
// console user with the window's texts, kept as a screenshot, dismissed by a
// key press.

#include <gdk/gdk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "framework/runtime/alert/alert_panel_launcher.h"
#include "framework/runtime/alert/alert_window.h"
#include "platform/facts/console_user.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDisplay = ":7";
// Kept by the machine's --keep into the build tree's test-artefacts folder.
constexpr const char* kScreenshot = "/var/tmp/valdrin-alert-panel.png";

void writeConsoleRecord(bool withDisplay) {
  std::ofstream(vorne::kConsoleUserPath)
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Name</key><string>avery</string>"
      << "<key>UID</key><integer>501</integer><key>GID</key><integer>20</integer>"
      << (withDisplay ? std::string("<key>Display</key><string>") + kDisplay + "</string>" : std::string())
      << "</dict></plist>";
}

// Output of a command run with the virtual display; empty when it fails.
std::string run(const std::string& command) {
  const std::string line = "DISPLAY=" + std::string(kDisplay) + " " + command + " 2>/dev/null";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (::pclose(pipe) != 0) return {};
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<std::string> commandLineOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  std::string current;
  for (const char c : raw) {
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
      const auto start = line.find_first_not_of("\t ", 4);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
  }
  return {};
}

void saveScreenshot() {
  GdkDisplay* display = gdk_display_open(kDisplay);
  ASSERT_NE(display, nullptr);
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, kScreenshot, "png", nullptr, nullptr));
  // The machine's changes are kept in the build tree: say where to look.
  std::cout << "alert panel screenshot: " << ALERT_SCREENSHOT_KEPT << " (" << kScreenshot << " in the machine)\n";
  g_object_unref(shot);
  gdk_display_close(display);
}

class AlertMachineTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = ::fork();
    ASSERT_GE(server_, 0);
    if (server_ == 0) {
      ::execlp("Xvfb", "Xvfb", kDisplay, "-nolisten", "tcp", "-screen", "0", "640x480x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto socket = std::string("/tmp/.X11-unix/X") + (kDisplay + 1);
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(socket)) << "Xvfb did not start";
  }
  void TearDown() override {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
  }

  pid_t server_ = -1;
};

TEST_F(AlertMachineTest, ThePanelShowsTheTextsAsTheConsoleUserAndAKeyPressDismissesIt) {
  writeConsoleRecord(true);
  VDAlertWindow window("Alert", "Alert");
  auto shown = std::async(std::launch::async, [&window] { window.runModal(); });

  const auto id = run("xdotool search --sync --onlyvisible --class ValdrinAlertPanel | head -n 1");
  ASSERT_FALSE(id.empty()) << "no panel window appeared";
  const auto pid = run("xdotool getwindowpid " + id);
  ASSERT_FALSE(pid.empty());
  EXPECT_THAT(commandLineOf(pid), testing::ElementsAre(testing::_, "--message", "Alert", "--informative", "Alert"));
  EXPECT_THAT(ownerOf(pid), testing::StartsWith("501"));
  // Let the dialog draw before the screenshot.
  std::this_thread::sleep_for(500ms);
  saveScreenshot();

  EXPECT_EQ(shown.wait_for(0s), std::future_status::timeout) << "runModal returned before the dismissal";
  run("xdotool windowfocus --sync " + id + " key Return");
  ASSERT_EQ(shown.wait_for(30s), std::future_status::ready) << "the key press did not dismiss the panel";
  EXPECT_TRUE(run("xdotool search --onlyvisible --class ValdrinAlertPanel").empty());
}

TEST_F(AlertMachineTest, WithoutADisplayTheCallReturnsWithItsLogLine) {
  writeConsoleRecord(false);
  vorne::log::testing::CapturedLog log;
  VDAlertWindow window("Alert", "Alert");
  window.runModal();
  EXPECT_THAT(log.messages(), testing::Contains("Could not show alert: no console user with a display"));
}

// A panel that never answers holds the caller only until the time limit:
// then it is closed, the caller goes on, and the log says so.
TEST_F(AlertMachineTest, APanelThatNeverAnswersIsClosedAtTheTimeLimit) {
  writeConsoleRecord(true);
  const std::string silentPanel = "/var/tmp/valdrin-silent-panel";
  std::ofstream(silentPanel) << "#!/bin/sh\nexec sleep 600\n";
  std::filesystem::permissions(silentPanel, std::filesystem::perms(0755));
  vorne::log::testing::CapturedLog log;
  VDLogger logger("AlertMachineTest");
  auto shown = std::async(std::launch::async, [&] {
    return runAlertPanel("m", "i", logger, silentPanel, vorne::kConsoleUserPath, 1s);
  });
  ASSERT_EQ(shown.wait_for(60s), std::future_status::ready) << "the caller was held past the time limit";
  EXPECT_FALSE(shown.get());
  EXPECT_THAT(log.messages(), testing::Contains("Alert panel not dismissed within 1 s: closed it and went on"));
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || ownerOf(pid).rfind("501", 0) != 0) continue;
    EXPECT_THAT(commandLineOf(pid), testing::Not(testing::Contains("sleep"))) << "the panel was left running";
  }
}

}  // namespace
}  // namespace valdrin
