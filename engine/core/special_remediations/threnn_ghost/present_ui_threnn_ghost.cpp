#include "engine/core/special_remediations/threnn_ghost/present_ui_threnn_ghost.h"

#include <optional>

#include "engine/core/remediation/action_texts.h"
#include "engine/core/special_remediations/threnn_ghost/threnn_ghost_constants.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/removal/file_removal.h"
#include "platform/facts/console_user.h"
#include "platform/facts/facts_error.h"
#include "platform/log/log.h"

namespace valdrin::engine {

namespace {

std::shared_ptr<ThrennGhostUI> makeAlert(const std::string& messageText, const std::string& informativeText) {
  auto alert = std::make_shared<ThrennGhostUI>(messageText, informativeText);
  alert->addButtons(moveToTrashButtonTitle(), kMoveToTrashTag, cancelButtonTitle(), kCancelTag);
  return alert;
}

// The console user's name as the machine records it; nothing when nobody
// is there or the record cannot be read.
std::optional<std::string> consoleUser() {
  try {
    return vorne::consoleUserName();
  } catch (const vorne::FactsError&) {
    return std::nullopt;
  }
}

}  // namespace

PresentUIThrennGhost::PresentUIThrennGhost(std::string family, std::string thrennPath, std::string messageText,
                                           std::string informativeText)
    : PresentUIThrennGhost(std::move(family), std::move(thrennPath), messageText, informativeText,
                           makeAlert(messageText, informativeText)) {}

PresentUIThrennGhost::PresentUIThrennGhost(std::string family, std::string thrennPath, std::string messageText,
                                           std::string informativeText, std::shared_ptr<ThrennGhostUI> alertBox)
    : Remediation(std::move(family)),
      messageText_(std::move(messageText)),
      informativeText_(std::move(informativeText)),
      thrennPath_(std::move(thrennPath)),
      alertBox_(std::move(alertBox)) {
  setNeedsRemediation(true);
}

void PresentUIThrennGhost::updateAlertText() {
  alertBox_->setMessageText(messageText_);
  alertBox_->setInformativeText(informativeText_);
}

bool PresentUIThrennGhost::disable() {
  try {
    FileSystemUtils::disableApp(thrennPath_);
    return true;
  } catch (const DisableFailed& error) {
    switch (error.errorCase()) {
      case DisableFailed::fileDoesNotExist:
        logError("Could not locate Threnn binary.");
        messageText_ = locateFailedMessageText();
        break;
      case DisableFailed::fileModesChangeFail:
        logError("Unable to change file mode on Threnn");
        messageText_ = modeChangeFailedMessageText();
        break;
      case DisableFailed::fileAlreadyDisabled:
        logError("Threnn is already disabled");
        setNeedsRemediation(false);
        break;
    }
  } catch (const std::exception&) {
    logError("Unknown error while disabling Threnn");
  }
  return false;
}

void PresentUIThrennGhost::remediate() {
  const bool disabled = disable();
  if (!needsRemediation()) return;
  if (disabled) {
    recordAction(thrennAppName(), description(RemediationAction::disable));
  } else {
    updateAlertText();
    recordAction(thrennAppName(), description(RemediationAction::disableFailed));
  }
  // The alert answers a value of no button when nobody can see it or nobody
  // answers within its time limit: that is Cancel, and the application stays
  // disabled where it is.
  if (alertBox_->runModal() != kMoveToTrashTag) return;
  setNeedsRemediation(false);
  // A running instance is asked to quit once the move was tried, whatever it
  // gave; its answer changes nothing here.
  if (moveToConsoleUsersTrash()) FileSystemUtils::terminateApp(thrennBundleIdentifier());
}

bool PresentUIThrennGhost::moveToConsoleUsersTrash() {
  const auto user = consoleUser();
  if (!user) {
    logError("Could not get user from session");
    recordAction(thrennAppName(), description(RemediationAction::quarantineFailed));
    return false;
  }
  if (user->empty()) {
    logError("Could not get logged in user");
    recordAction(thrennAppName(), description(RemediationAction::quarantineFailed));
    return false;
  }
  // A name the user database does not know stays "~name/.Trash", a relative
  // path, which names no Trash at all.
  const std::string trash = tildeExpanded("~" + *user + "/.Trash");
  if (!trash.starts_with('/') || !FileSystemUtils::fileExists(trash)) return false;
  vorne::log::Log::defaultLog()->write(vorne::log::Type::Default, trash);
  const bool moved = FileSystemUtils::moveToTrash(thrennPath_, trash + "/");
  recordAction(thrennAppName(),
               description(moved ? RemediationAction::quarantine : RemediationAction::quarantineFailed));
  return true;
}

}  // namespace valdrin::engine
