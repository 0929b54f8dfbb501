/*
 * Carries an alert panel's content to another program as arguments and reads the pressed button's
 * tag back from its output. alertPanelArguments cleans the texts and parseAlertPanelArguments
 * rebuilds a panel from the result; alertPanelAnswerLine and readAlertPanelAnswer are the matching
 * pair for the answer. A panel without buttons passes none, and shownButtons supplies the lone
 * "OK" on whichever side asks, so both agree on its tag.
 */
#include "framework/runtime/alert/alert_panel.h"

#include <algorithm>
#include <charconv>

#include "framework/runtime/utilities/hex.h"

namespace valdrin {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Takes the whole text or nothing: "12x", "+5", an empty text and a number past 64 bits all give
// no tag.
std::optional<VDModalResponse> parseTag(std::string_view text) {
  VDModalResponse tag = 0;
  const auto* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, tag);
  if (text.empty() || error != std::errc() || last != end) return std::nullopt;
  return tag;
}

bool carriesTag(const std::vector<VDAlertButton>& buttons, VDModalResponse tag) {
  return std::any_of(buttons.begin(), buttons.end(), [tag](const auto& button) { return button.tag == tag; });
}

}  // namespace

std::vector<VDAlertButton> shownButtons(const VDAlertPanel& panel) {
  if (panel.buttons.empty()) return {{"OK", kVDAlertFirstButtonReturn}};
  return panel.buttons;
}

VDModalResponse noAnswerResponse(const VDAlertPanel& panel) {
  const auto buttons = shownButtons(panel);
  // Buttons tagged -1001 and -1002 push the answer down to -1003; while no button carries -1001 it
  // stays there.
  VDModalResponse answer = kVDModalResponseAbort;
  // At most buttons.size() steps: each step passes one button's tag.
  while (carriesTag(buttons, answer)) --answer;
  return answer;
}

std::string plainAlertText(std::string_view text) {
  // Repair comes first because the C1 check below relies on a C2 byte being followed by its
  // continuation byte.
  const std::string valid = repairedUtf8(text);
  std::string plain;
  plain.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    const bool c0 = (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F;
    // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
    const bool c1 = byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0;
    if (c0 || c1) {
      plain += kReplacement;
      if (c1) ++i;
    } else {
      plain += valid[i];
    }
  }
  // Measured after the replacements, since each U+FFFD takes three bytes where a control took one
  // or two.
  if (plain.size() <= kAlertTextByteLimit) return plain;
  // Leaves room for the ellipsis: 8192 - 3 = 8189. If a three-byte character starts at 8188, byte
  // 8189 is its second, so the cut steps back to 8188 and the result is 8191 bytes long.
  std::size_t cut = kAlertTextByteLimit - kEllipsis.size();
  while (cut > 0 && isContinuationByte(plain[cut])) --cut;
  plain.resize(cut);
  plain += kEllipsis;
  return plain;
}

std::vector<std::string> alertPanelArguments(const VDAlertPanel& panel) {
  std::vector<std::string> arguments{"--message", plainAlertText(panel.messageText), "--informative",
                                     plainAlertText(panel.informativeText)};
  for (const auto& button : panel.buttons) {
    arguments.insert(arguments.end(), {"--button", plainAlertText(button.title), std::to_string(button.tag)});
  }
  if (panel.showsHelp) arguments.insert(arguments.end(), {"--help-anchor", plainAlertText(panel.helpAnchor)});
  return arguments;
}

std::vector<std::string> alertPanelArguments(const std::string& message, const std::string& informative) {
  return alertPanelArguments(VDAlertPanel{message, informative});
}

std::optional<VDAlertPanel> parseAlertPanelArguments(const std::vector<std::string>& arguments) {
  VDAlertPanel panel;
  bool haveMessage = false;
  bool haveInformative = false;
  for (std::size_t i = 0; i < arguments.size();) {
    const auto left = arguments.size() - i - 1;
    const auto& option = arguments[i];
    // Values are taken by position, so a message reading "--button" stays a message. A repeated
    // --message, or an option short of its values, falls through to the refusal at the end.
    if (option == "--message" && left >= 1 && !haveMessage) {
      panel.messageText = arguments[i + 1];
      haveMessage = true;
      i += 2;
    } else if (option == "--informative" && left >= 1 && !haveInformative) {
      panel.informativeText = arguments[i + 1];
      haveInformative = true;
      i += 2;
    } else if (option == "--help-anchor" && left >= 1 && !panel.showsHelp) {
      panel.helpAnchor = arguments[i + 1];
      panel.showsHelp = true;
      i += 2;
    } else if (option == "--button" && left >= 2) {
      const auto tag = parseTag(arguments[i + 2]);
      if (!tag) return std::nullopt;
      panel.buttons.push_back({arguments[i + 1], *tag});
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  if (!haveMessage || !haveInformative) return std::nullopt;
  return panel;
}

std::string alertPanelAnswerLine(VDModalResponse tag) { return std::to_string(tag) + "\n"; }

std::optional<VDModalResponse> readAlertPanelAnswer(std::string_view output, const VDAlertPanel& panel) {
  // Without the closing line feed the number may be cut short, such as "100" out of "1000".
  if (output.empty() || output.back() != '\n') return std::nullopt;
  // Only the last line feed is dropped, so a second answer line leaves one inside the text and
  // parseTag refuses it.
  const auto tag = parseTag(output.substr(0, output.size() - 1));
  if (!tag || !carriesTag(shownButtons(panel), *tag)) return std::nullopt;
  return tag;
}

}  // namespace valdrin
