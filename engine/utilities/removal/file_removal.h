#pragma once
// The engine's operations that change the file system or running
// applications: removing an item even when it carries the immutable flags,
// moving it into a trash folder, making an application unable to start and
// asking a running application to quit. Every failure is written with
// logError and the item's name as fileName gives it.
//
// The engine runs as root in folders malware controls, so every change goes
// through descriptors of folders opened without following links planted by
// others (framework/files/path/trusted_folder.h): a link is removed, moved or
// refused as a link, never followed to what it names.

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"

namespace valdrin::engine {

class DisableFailed : public Error {
 public:
  // Declaration order is the order of the codes. fileAlreadyDisabled is part
  // of the type; no operation throws it.
  enum Case { fileDoesNotExist, fileModesChangeFail, fileAlreadyDisabled };

  static constexpr const char* kDomain = "ZNKCore.DisableFailed";

  explicit DisableFailed(Case errorCase);
  Case errorCase() const { return case_; }
  friend bool operator==(const DisableFailed& a, const DisableFailed& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

namespace FileSystemUtils {

enum class FileRemovalResult : std::uint8_t {
  Succeeded = 0,         // the item was removed
  Failed = 1,            // the item exists but could not be removed
  FileDoesNotExist = 2,  // nothing exists at the path
};

// The result of a raw value; nothing for any value but 0, 1 and 2.
std::optional<FileRemovalResult> fileRemovalResult(std::uint8_t rawValue);

// Removes the item at the tilde-expanded path, a folder with everything in it.
// The user- and then the system-immutable flag of the item itself are cleared
// first (failures are logged, the removal is tried anyway); a link is removed
// as a link, and a link inside a removed folder is never followed. A removed
// path ending in ".plist" is pruned from the Servio plist cache of the
// current domain. FileDoesNotExist (nothing logged) when nothing exists there.
FileRemovalResult removeFile(const std::string& path);

// Moves the item at `path` (as given) to trashFolder + "/" + fileName(path).
// Nothing at the destination is ever replaced, and neither the item nor the
// trash folder is reached through a link someone else planted.
bool moveToTrash(const std::string& path, const std::string& trashFolder);

// Sets the permission bits 0644 (no execute bit) on the main executable of an
// application bundle (a path ending in ".app"; the bundle folder itself when
// its executable is missing) or on any other item but a folder. Throws
// fileDoesNotExist when nothing is there, the bundle names no executable or
// the item is a folder whose path does not end in ".app", and
// fileModesChangeFail when the modes cannot be changed, which includes a
// target that is a symbolic link: a link's target (a system program, say) is
// never changed. Leaves everything unchanged when it throws.
void disableApp(const std::string& path);

// Asks the oldest running application with the identifier to quit; true when
// the request was delivered, false when none runs.
bool terminateApp(const std::string& bundleIdentifier);

}  // namespace FileSystemUtils

}  // namespace valdrin::engine
