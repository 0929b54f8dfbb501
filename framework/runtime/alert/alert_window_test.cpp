/*
 * Checks the alert from its pixels to its answer line without opening a dialog. The fixture's
 * tests work on solid-colour PNGs and console records in a temporary folder, so neither the
 * installed icon theme nor whoever is logged in affects them. The tests without the fixture need
 * no files: they cover the clean-up of the texts, then the arguments and the answer line, the two
 * directions of the exchange between launcher and panel program. Where logged lines are expected,
 * the CapturedLog is set up before the code that logs them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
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

// Written as cairo's ARGB32 words, alpha in the top byte. That format stores premultiplied
// colours, which full alpha leaves unchanged, so a pixel read back compares directly with these.
constexpr std::uint32_t kBaseColour = 0xffff0000;     // opaque red
constexpr std::uint32_t kCautionColour = 0xff0000ff;  // opaque blue

class AlertTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/valdrin-alert-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The sizes differ, so a reported width of 48 shows that the base image's size wins over the
    // caution image's 32.
    basePath_ = solidImage("base.png", 48, 48, kBaseColour);
    cautionPath_ = solidImage("caution.png", 32, 32, kCautionColour);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Writes a one-colour PNG into the fixture's folder and returns its path. The alpha byte of
  // `colour` is not used: the image is painted opaque.
  std::string solidImage(const std::string& name, int width, int height, std::uint32_t colour) {
    CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_t* context = cairo_create(image.get());
    // cairo takes each channel as 0 to 1, so the red byte 0xff of kBaseColour becomes 255 / 255.0
    // = 1.0.
    cairo_set_source_rgba(context, ((colour >> 16) & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0,
                          (colour & 0xff) / 255.0, 1.0);
    cairo_paint(context);
    cairo_destroy(context);
    const auto path = (folder_ / name).string();
    // EXPECT, because gtest's ASSERT macros only compile in functions returning void. After a
    // failed write the path is still returned.
    EXPECT_EQ(cairo_surface_write_to_png(image.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
    return path;
  }

  std::filesystem::path folder_;
  std::string basePath_;
  std::string cautionPath_;
};

// Reads one pixel of a flushed ARGB32 image; x and y are not checked. The stride is in bytes and
// may exceed four times the width, so the row is found before the cast to 32-bit words.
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
  // With 49 points the middle is 24.5, so the caution image starts at 24 and covers 25 columns. At
  // 64x31 it starts at 32, 15. At 1x1 it starts at 0, 0 and hides the base image completely.
  const std::pair<int, int> sizes[] = {{48, 48}, {49, 49}, {64, 31}, {7, 7}, {1, 1}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const auto image = icon.render(width, height);
    // An odd size has a half-point edge, moved outwards to the whole point.
    const int left = static_cast<int>(std::floor(width * 0.5));
    const int top = static_cast<int>(std::floor(height * 0.5));
    // Counted instead of expected one by one, so a broken drawing gives one failure per size and
    // not up to 49 * 49 = 2401.
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool inQuarter = x >= left && y >= top;
        // Exact equality also catches a border where the two colours are blended.
        if (pixel(image.get(), x, y) != (inQuarter ? kCautionColour : kBaseColour)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  vorne::log::ReadOptions options;
  // draw() logs its line with `false`, unlike the errors that the other tests read without this
  // option.
  options.includePrivate = true;
  const auto messages = log.messages(options);
  // One line for each of the five sizes: render() draws once per call, and asking for width or
  // height draws nothing.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Done drawing alert"), 5);
}

TEST_F(AlertTest, AMissingImageIsLoggedAndTheRestIsStillDrawn) {
  vorne::log::testing::CapturedLog log;
  const auto missing = (folder_ / "missing.png").string();
  const VDBadgedIcon withoutCaution(std::make_shared<VDLogger>("ValdrinGUIUtils"), basePath_, missing);
  const auto image = withoutCaution.render(10, 10);
  // In a 10x10 drawing the lower-right quarter starts at 5, so 9, 9 is a point the caution image
  // would have covered.
  EXPECT_EQ(pixel(image.get(), 9, 9), kBaseColour);
  const VDBadgedIcon withoutEither(std::make_shared<VDLogger>("ValdrinGUIUtils"), missing, missing);
  EXPECT_EQ(withoutEither.width(), kAlertFallbackIconSize);
  // A new cairo image starts out fully transparent, and with no image to paint it stays 0.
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
  // The form with two texts names no buttons; the panel program then supplies its single "OK"
  // itself.
  EXPECT_EQ(alertPanelArguments("second", "details"),
            (std::vector<std::string>{"--message", "second", "--informative", "details"}));
}

// The program path does not exist, so a launch that got as far as starting it would log a
// different message. The expected one shows that the launcher gave up before forking.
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
    // Removed in each round, so a case with a null record finds no file whatever ran before it.
    std::filesystem::remove(record);
    if (c.record) std::ofstream(record) << "<?xml version=\"1.0\"?><plist version=\"1.0\">" << c.record << "</plist>";
    vorne::log::testing::CapturedLog log;
    VDLogger logger("ValdrinGUIUtils");
    EXPECT_FALSE(runAlertPanel("m", "i", logger, "/nonexistent/panel", record.string()));
    // One button already answers kVDModalResponseAbort, so this also covers a panel whose usual
    // no-answer value is taken.
    const VDAlertPanel panel{"m", "i", {{"Keep", 10}, {"Remove", kVDModalResponseAbort}}};
    EXPECT_EQ(runAlertPanelForAnswer(panel, logger, "/nonexistent/panel", record.string()), noAnswerResponse(panel));
    EXPECT_THAT(log.messages(), testing::Each("Could not show alert: no console user with a display"));
    // Each() also holds for an empty list; the count is what proves that both calls logged, once
    // each.
    EXPECT_EQ(log.messages().size(), 2u);
  }
}

TEST(AlertPanelText, TextsStayPlainAndOnlyWhatALabelCannotShowChanges) {
  // U+FFFD, three bytes in UTF-8.
  const std::string replacement = "\xEF\xBF\xBD";
  // A carriage return is replaced, unlike line feed and tab. The NUL is appended as a string of
  // its own, because a std::string built from a literal stops at the first NUL. In the case of
  // bytes that are not UTF-8, 0xFF never occurs in that encoding and 0xC3 opens a two-byte
  // character that does not follow, so each gives one replacement.
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"markup is text", "<b>bold</b> &amp; <span foreground='red'>x</span>",
       "<b>bold</b> &amp; <span foreground='red'>x</span>"},
      {"line feed and tab kept", "a\nb\tc", "a\nb\tc"},
      {"C0 controls and DEL", std::string("a\x01\x1b[31m\r\x7f") + std::string(1, '\0') + "z",
       "a" + replacement + replacement + "[31m" + replacement + replacement + replacement + "z"},
      {"C1 control (U+0085), then U+00A0 kept", "a\xC2\x85\xC2\xA0", "a" + replacement + "\xC2\xA0"},
      {"bytes that are not UTF-8", "a\xFF\xC3", "a" + replacement + replacement},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plainAlertText(c.text), c.shown);
  }
}

TEST(AlertPanelText, ALongTextIsShownWholeUpToTheLimitAndCutAtACharacterPast) {
  const std::string atTheLimit(kAlertTextByteLimit, 'x');
  EXPECT_EQ(plainAlertText(atTheLimit), atTheLimit);
  // 64 KiB, two-byte characters around the cut, and controls that triple in size.
  std::string accents;
  while (accents.size() < 2 * kAlertTextByteLimit) accents += "\xC3\xA9";
  // The last text is exactly at the limit as given and passes it only through its replacements, so
  // the limit has to be applied to the shown text.
  for (const auto& text : {std::string(64 * 1024, 'x'), accents, std::string(kAlertTextByteLimit, '\x01')}) {
    const auto shown = plainAlertText(text);
    EXPECT_LE(shown.size(), kAlertTextByteLimit);
    // A shown character takes one, two or three bytes here, so the first one that no longer fits
    // leaves at most two bytes unused. A larger gap would mean the text was cut too early.
    EXPECT_GT(shown.size(), kAlertTextByteLimit - 8);
    // The bytes of U+2026, the ellipsis that marks a cut text.
    EXPECT_TRUE(shown.ends_with("\xE2\x80\xA6"));
    EXPECT_EQ(plainAlertText(shown), shown) << "the shown text is made plain again unchanged";
  }
}

TEST(AlertPanelArguments, ThePanelReadsBackWhatTheLauncherAsksFor) {
  constexpr auto kMin = std::numeric_limits<VDModalResponse>::min();
  constexpr auto kMax = std::numeric_limits<VDModalResponse>::max();
  // The third panel's texts and first title look like options, so the parser must take what
  // follows an option as its value by position. Its empty anchor must still come back with
  // showsHelp set, and its tags include both ends of the range.
  const VDAlertPanel panels[] = {
      {"m", "i"},
      {"m", "i", {{"Keep", 10}, {"Remove", 20}}},
      {"--message", "--button", {{"--help-anchor", kMin}, {"", kMax}, {"x", -1}}, "", true},
      {"", "", {}, "main-page", true},
  };
  for (const auto& panel : panels) {
    const auto arguments = alertPanelArguments(panel);
    EXPECT_EQ(parseAlertPanelArguments(arguments), panel) << testing::PrintToString(arguments);
  }
  // A round trip would also pass if both sides changed together; this fixes the actual words and
  // their order.
  EXPECT_EQ(alertPanelArguments(panels[1]),
            (std::vector<std::string>{"--message", "m", "--informative", "i", "--button", "Keep", "10", "--button",
                                      "Remove", "20"}));
}

TEST(AlertPanelArguments, MalformedArgumentsAskForNoPanel) {
  // A tag must be a number from its first character to its last, so "10x" and the empty one are
  // refused. The 20-digit tag is above 2^64, about 1.8 * 10^19, and has to be refused, not
  // clamped.
  const std::vector<std::string> cases[] = {
      {},
      {"--message", "m"},
      {"--message", "m", "--informative"},
      {"--message", "m", "--informative", "i", "--message", "again"},
      {"--message", "m", "--informative", "i", "--button", "Keep"},
      {"--message", "m", "--informative", "i", "--button", "Keep", "ten"},
      {"--message", "m", "--informative", "i", "--button", "Keep", "10x"},
      {"--message", "m", "--informative", "i", "--button", "Keep", ""},
      {"--message", "m", "--informative", "i", "--button", "Keep", "99999999999999999999"},
      {"--message", "m", "--informative", "i", "--colour", "red"},
  };
  for (const auto& arguments : cases) {
    EXPECT_EQ(parseAlertPanelArguments(arguments), std::nullopt) << testing::PrintToString(arguments);
  }
}

TEST(AlertPanelAnswer, OnlyOneLineNamingAShownButtonIsAnAnswer) {
  const VDAlertPanel tagged{"m", "i", {{"Keep", 10}, {"Remove", 20}}};
  const VDAlertPanel plain{"m", "i"};
  // `panel` is a reference, so the panels above must outlive this table. "20" without its line
  // feed is not a complete line, and 1000 counts only for the panel without buttons, where the
  // "OK" button is shown.
  const struct {
    std::string output;
    const VDAlertPanel& panel;
    std::optional<VDModalResponse> answer;
  } cases[] = {
      {alertPanelAnswerLine(20), tagged, 20},
      {"10\n", tagged, 10},
      {"30\n", tagged, std::nullopt},
      {"20", tagged, std::nullopt},
      {" 20\n", tagged, std::nullopt},
      {"20\n20\n", tagged, std::nullopt},
      {"", tagged, std::nullopt},
      {"1000\n", tagged, std::nullopt},
      {"1000\n", plain, kVDAlertFirstButtonReturn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readAlertPanelAnswer(c.output, c.panel), c.answer) << testing::PrintToString(c.output);
  }
}

TEST(AlertPanelAnswer, NoAnswerIsNeverTheTagOfAShownButton) {
  EXPECT_EQ(noAnswerResponse(VDAlertPanel{"m", "i"}), kVDModalResponseAbort);
  EXPECT_EQ(noAnswerResponse(VDAlertPanel{"m", "i", {{"a", 10}, {"b", 20}}}), kVDModalResponseAbort);
  // Both kVDModalResponseAbort and the value below it are taken, so the answer has to move down to
  // the next free one.
  const VDAlertPanel taken{"m", "i", {{"a", kVDModalResponseAbort - 1}, {"b", kVDModalResponseAbort}}};
  EXPECT_EQ(noAnswerResponse(taken), kVDModalResponseAbort - 2);
}

}  // namespace
}  // namespace valdrin
