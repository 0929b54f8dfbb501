// Deleting entries: through descriptors only, with the counters, logs and
// path events the rest of the system expects.
#include <fcntl.h>

#include <cstdio>

#include "framework/files/path/descriptor.h"
#include "framework/files/path/eager_delegate.h"
#include "framework/files/path/file_errors.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/path_links.h"
#include "framework/files/path/plugin_path.h"
#include "framework/files/path/removal.h"

namespace valdrin {
namespace {

// Of the item in the folder already held, as the removal will see it.
std::string permissionsText(const files::OpenedParent& parent) {
  // AT_SYMLINK_NOFOLLOW makes a link report its own mode, not its target's. When the lookup fails
  // the text is simply N/A, so that a missing detail for the log cannot stop the deletion.
  struct stat info {};
  if (::fstatat(parent.folder.get(), parent.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return "N/A";
  char text[16];
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type: a
  // regular file with st_mode 0100644 gives 644.
  std::snprintf(text, sizeof text, "%ho", static_cast<unsigned short>(info.st_mode & 07777));
  return text;
}

// Does nothing while no path API is linked. Only deleteItem() calls it; deleteIfStill leaves both
// counters alone.
void count(bool succeeded) {
  if (const auto api = fileAPILinks().pathAPI) succeeded ? api->countDeletion() : api->countFailedDeletion();
}

}  // namespace

// Removes as much as it can: the delegate lets the removal go on past items that fail, and what it
// collected decides the outcome. This method's own event is sent once, with its status already
// set, before returning or throwing.
void VDPluginPath::deleteItem() {
  auto event = makePathEvent(*this);
  event->setAction(VDPathEventAction::PathDelete);
  const auto path = getPath();
  EagerFileManagerDelegate delegate;
  std::string permissions = "N/A";
  std::string errorText;
  try {
    auto parent = files::openParent(path);
    // The same identity goes to the flag clearing and to the removal, so an object put under this
    // name afterwards can be told from the one seen here.
    const auto identity = files::statItem(parent);
    files::clearImmutableFlags(parent, identity);
    // Read before the removal, because afterwards the item may be gone. A failure before this
    // point leaves N/A in the message.
    permissions = permissionsText(parent);
    files::removeItem(parent, identity, path, [&](const VDPlatformFileError& error, const std::string& failedPath) {
      return delegate.shouldProceedAfterError(error, fileURLForPath(failedPath));
    });
    count(true);
    // A normal return from removeItem does not prove that everything went, since the delegate may
    // have let it pass over items.
    if (delegate.failures().empty()) {
      logger().debug("Deleted " + pathDescription(), false);
      event->setStatus(ValdrinPluginCompletionStatus(ValdrinPluginCompletionStatus::Code::Success));
      event->send();
      return;
    }
    throw VDPluginFileError(VDPluginFileError::DeleteFailed, "Failed to delete " + pathDescription() +
                                                                 " - Failed: " + std::to_string(delegate.failures().size()));
  } catch (const Error& error) {
    count(false);
    const auto message = "Failed to delete " + pathDescription() + " due to error " + error.text() +
                         " - POSIX permissions: " + permissions;
    // The failures of single items travel with the overall status; the list is empty when the
    // error came before the delegate was asked.
    event->setStatus(ValdrinPluginCompletionStatus(ValdrinPluginCompletionStatus::Code::Fail, message, delegate.failures()));
    logger().error(message, true);
    event->send();
    throw;
  }
}

// Compares the inode number alone, which is unique only within one file system; the overload
// taking an identity compares the device too.
void VDPluginPath::deleteItem(std::uint64_t inode) { deleteIfStill(std::nullopt, inode); }

void VDPluginPath::deleteItem(const VDFileIdentity& identity) { deleteIfStill(identity.device, identity.inode); }

// Removes the item only if it is still the expected one. Unlike deleteItem(), it clears no
// immutable flags.
void VDPluginPath::deleteIfStill(const std::optional<std::uint64_t>& device, std::uint64_t inode) {
  auto event = makePathEvent(*this);
  event->setAction(VDPathEventAction::PathDelete);
  const auto path = getPath();
  std::optional<files::OpenedParent> parent;
  struct stat identity {};
  try {
    parent = files::openParent(path);
    identity = files::statItem(*parent);
  } catch (const Error&) {
    // A folder that cannot be opened or an item that is gone ends up as a mismatch: the empty
    // parent is tested first below, so the zeroed identity is never compared.
    parent.reset();
  }
  if (!parent || static_cast<std::uint64_t>(identity.st_ino) != inode ||
      (device && static_cast<std::uint64_t>(identity.st_dev) != *device)) {
    const auto message = "Failed to delete " + pathDescription() + " - File mismatch";
    logger().error(message, false);
    event->setStatus(ValdrinPluginCompletionStatus(ValdrinPluginCompletionStatus::Code::Fail, message));
    event->send();
    throw VDPluginFileError(VDPluginFileError::DeleteFailed, message);
  }
  try {
    // The object checked is the object removed: the removal compares device
    // and inode again before every unlink, and stops at the first error.
    files::removeItem(*parent, identity, path, [](const VDPlatformFileError&, const std::string&) { return false; });
  } catch (const Error& error) {
    const auto message = "Failed to delete " + pathDescription() + " due to error " + error.text();
    logger().error(message, false);
    event->setStatus(ValdrinPluginCompletionStatus(ValdrinPluginCompletionStatus::Code::Fail, message));
    event->send();
    throw;
  }
  logger().debug("Deleted " + pathDescription(), false);
  event->setStatus(ValdrinPluginCompletionStatus(ValdrinPluginCompletionStatus::Code::Success));
  event->send();
}

}  // namespace valdrin
