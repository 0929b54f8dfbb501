#pragma once
// What the alert panel shows, how it is asked for on the panel program's
// command line, and how its answer reads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valdrin {

// The answer of a modal run: the tag of the button the user pressed.
using VDModalResponse = std::int64_t;

// The answer of the lone "OK" button a panel shows when the caller added none.
inline constexpr VDModalResponse kVDAlertFirstButtonReturn = 1000;
// The answer when no button was pressed (no display, the panel failed, timed
// out or was closed), unless a button carries it (see noAnswerResponse).
inline constexpr VDModalResponse kVDModalResponseAbort = -1001;

struct VDAlertButton {
  std::string title;
  VDModalResponse tag = 0;
  bool operator==(const VDAlertButton&) const = default;
};

struct VDAlertPanel {
  std::string messageText;
  std::string informativeText;
  // In the order they were added; with none the panel shows one "OK" button.
  std::vector<VDAlertButton> buttons;
  std::string helpAnchor;
  bool showsHelp = false;
  bool operator==(const VDAlertPanel&) const = default;
};

// The buttons the panel shows: the caller's, or the lone "OK" button.
std::vector<VDAlertButton> shownButtons(const VDAlertPanel& panel);

// The answer that tells "no button was pressed" for this panel: never the
// tag of one of its buttons, so a caller comparing with its tags matches none.
VDModalResponse noAnswerResponse(const VDAlertPanel& panel);

// Past this many bytes a text is cut. A dialog is no place to read more, the
// panel gets its texts as arguments (the kernel refuses one of 128 KiB), and
// laying out a much longer label takes the toolkit seconds to minutes.
inline constexpr std::size_t kAlertTextByteLimit = 8 * 1024;

// A text as the panel shows it. Texts are plain (never read as markup), so
// only what a label cannot show is changed: bytes that are not UTF-8 and
// control characters other than line feed and tab become U+FFFD, and a text
// longer than kAlertTextByteLimit is cut at a character and ends with "…".
std::string plainAlertText(std::string_view text);

// The panel program's arguments (after its name):
//   --message TEXT --informative TEXT [--button TITLE TAG]... [--help-anchor TEXT]
// every text made plain.
std::vector<std::string> alertPanelArguments(const VDAlertPanel& panel);
std::vector<std::string> alertPanelArguments(const std::string& message, const std::string& informative);
// The panel those arguments ask for; nothing when they are malformed.
std::optional<VDAlertPanel> parseAlertPanelArguments(const std::vector<std::string>& arguments);

// What the panel writes on its standard output when a button is pressed.
std::string alertPanelAnswerLine(VDModalResponse tag);
// The tag in the panel's output, when it is exactly one answer line naming
// one of the panel's shown buttons.
std::optional<VDModalResponse> readAlertPanelAnswer(std::string_view output, const VDAlertPanel& panel);

}  // namespace valdrin
