#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/runtime/alert/alert_panel_launcher.h"
#include "framework/runtime/alert/alert_window.h"
#include "framework/runtime/alert/badged_icon.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

using testing::Contains;
using testing::HasSubstr;

constexpr std::uint32_t kBaseColour = 0xffff0000;     // opaque red
constexpr std::uint32_t kCautionColour = 0xff0000ff;  // opaque blue

class AlertTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/valdrin-alert-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    basePath_ = solidImage("base.png", 48, 48, kBaseColour);
    cautionPath_ = solidImage("caution.png", 32, 32, kCautionColour);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string solidImage(const std::string& name, int width, int height, std::uint32_t colour) {
    CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_t* context = cairo_create(image.get());
    cairo_set_source_rgba(context, ((colour >> 16) & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0,
                          (colour & 0xff) / 255.0, 1.0);
    cairo_paint(context);
    cairo_destroy(context);
    const auto path = (folder_ / name).string();
    EXPECT_EQ(cairo_surface_write_to_png(image.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
    return path;
  }

  std::filesystem::path folder_;
  std::string basePath_;
  std::string cautionPath_;
};

std::uint32_t pixel(cairo_surface_t* surface, int x, int y) {
  const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  return reinterpret_cast<const std::uint32_t*>(row)[x];
}

TEST_F(AlertTest, TheCautionImageCoversExactlyTheLowerRightQuarter) {
  vorne::log::testing::CapturedLog log;
  const VDBadgedIcon icon(std::make_shared<VDLogger>("com.orvel.ValdrinFramework.PluginAPI", "ValdrinGUIUtils"),
                          basePath_, cautionPath_);
  EXPECT_EQ(icon.width(), 48);
  EXPECT_EQ(icon.height(), 48);
  const std::pair<int, int> sizes[] = {{48, 48}, {49, 49}, {64, 31}, {7, 7}, {1, 1}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const auto image = icon.render(width, height);
    // An odd size has a half-point edge, moved outwards to the whole point.
    const int left = static_cast<int>(std::floor(width * 0.5));
    const int top = static_cast<int>(std::floor(height * 0.5));
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool inQuarter = x >= left && y >= top;
        if (pixel(image.get(), x, y) != (inQuarter ? kCautionColour : kBaseColour)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  vorne::log::ReadOptions options;
  options.includePrivate = true;
  const auto messages = log.messages(options);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Done drawing alert"), 5);
}

TEST_F(AlertTest, AMissingImageIsLoggedAndTheRestIsStillDrawn) {
  vorne::log::testing::CapturedLog log;
  const auto missing = (folder_ / "missing.png").string();
  const VDBadgedIcon withoutCaution(std::make_shared<VDLogger>("ValdrinGUIUtils"), basePath_, missing);
  const auto image = withoutCaution.render(10, 10);
  EXPECT_EQ(pixel(image.get(), 9, 9), kBaseColour);
  const VDBadgedIcon withoutEither(std::make_shared<VDLogger>("ValdrinGUIUtils"), missing, missing);
  EXPECT_EQ(withoutEither.width(), kAlertFallbackIconSize);
  EXPECT_EQ(pixel(withoutEither.render(4, 4).get(), 3, 3), 0u);
  EXPECT_THAT(log.messages(), Contains(HasSubstr("Alert icon image " + missing + " could not be loaded")));
}

TEST_F(AlertTest, TextsCanBeReplacedAndTheLastOneCounts) {
  VDAlertWindow window("Alert", "Alert");
  EXPECT_EQ(window.alert().messageText, "Alert");
  EXPECT_EQ(window.alert().informativeText, "Alert");
  window.setMessageText("first");
  window.setMessageText("second");
  window.setInformativeText("details");
  EXPECT_EQ(window.alert().messageText, "second");
  EXPECT_EQ(window.alert().informativeText, "details");
  EXPECT_EQ(alertPanelArguments("second", "details"),
            (std::vector<std::string>{"--message", "second", "--informative", "details"}));
}

TEST_F(AlertTest, WithoutAConsoleDisplayTheAlertIsNotShown) {
  const struct {
    const char* name;
    const char* record;
  } cases[] = {
      {"no record", nullptr},
      {"nobody at the console", "<dict><key>Name</key><string></string></dict>"},
      {"no display", "<dict><key>Name</key><string>root</string></dict>"},
      {"empty display", "<dict><key>Name</key><string>root</string><key>Display</key><string></string></dict>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = folder_ / "ConsoleUser.plist";
    std::filesystem::remove(record);
    if (c.record) std::ofstream(record) << "<?xml version=\"1.0\"?><plist version=\"1.0\">" << c.record << "</plist>";
    vorne::log::testing::CapturedLog log;
    VDLogger logger("ValdrinGUIUtils");
    EXPECT_FALSE(runAlertPanel("m", "i", logger, "/nonexistent/panel", record.string()));
    EXPECT_THAT(log.messages(), Contains("Could not show alert: no console user with a display"));
  }
}

}  // namespace
}  // namespace valdrin
