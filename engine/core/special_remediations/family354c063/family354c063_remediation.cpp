/*
 * Kills a process running from the given folder, then deletes the folder and makes it anew.
 * remediate() ignores the outcome of the kill, but recreates only after a successful removal. Each
 * step takes the folder as an argument, logs or reports under family_ and returns a bool, so it
 * can also be called alone.
 */
#include "engine/core/special_remediations/family354c063/family354c063_remediation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/removal/file_removal.h"
#include "engine/utilities/snapshot/process_snapshot.h"
#include "engine/utilities/termination/process_kill.h"
#include "framework/files/path/descriptor.h"
#include "framework/files/path/file_errors.h"
#include "platform/log/log.h"

namespace valdrin::engine {

namespace {

// A fragment anywhere in the path is enough, the folder part included: "/x/opener/tool" passes
// through its folder's name.
bool namesTheHelper(const std::string& executablePath) {
  return executablePath.find(Family354c063Remediation::kZoomusFragment) != std::string::npos ||
         executablePath.find(Family354c063Remediation::kOpenerFragment) != std::string::npos;
}

}  // namespace

Family354c063Remediation::Family354c063Remediation(std::string dirPath)
    : Remediation(kFamily), dirPath_(std::move(dirPath)), family_(kFamily) {
  setNeedsRemediation(true);
}

void Family354c063Remediation::remediate() {
  killHelperProcess(dirPath_);
  if (removeDirectory(dirPath_)) recreateDirectory(dirPath_, kRecreatedMode);
}

bool Family354c063Remediation::killHelperProcess(const std::string& folder) {
  auto& collector = ZNKProcessInfoCollector::shared();
  // Refreshes the shared collector first, so the search below works on current processes.
  collector.collectProcesses();
  // Inside the folder, not merely sharing its first characters: "/x/opener"
  // must not match "/x/opener-old/helper".
  const std::string inside = folder.ends_with('/') ? folder : folder + "/";
  std::shared_ptr<ZNKProcessInfo> helper;
  for (const auto& process : collector.processes) {
    if (process && process->executablePath.starts_with(inside)) {
      helper = process;
      break;
    }
  }
  if (!helper) {
    vorne::log::Log::defaultLog()->write(vorne::log::Type::Default,
                                         family_ + ": App exists but process does not, skipping");
    return true;
  }
  // Another program running from the folder is logged and left alone, and the search does not go
  // on to a further process.
  if (!namesTheHelper(helper->executablePath)) {
    logError(family_, "Unexpected exe: " + helper->executablePath);
    return false;
  }
  // A protected pid never reaches killProcess; it is given NoPermission and so takes the same
  // error path as a failed kill.
  const ZNKProcessKillResult result =
      isProtectedFromKill(helper->pid) ? ZNKProcessKillResult::NoPermission : killProcess(helper->pid);
  if (result != ZNKProcessKillResult::Success) {
    logError(family_, "Error killing process: " + std::string(rawValue(result)));
    return false;
  }
  reportFamilyResult(family_, {{helper->executablePath, "Process killed"}});
  return true;
}

bool Family354c063Remediation::removeDirectory(const std::string& folder) {
  // Checked before anything is deleted. The first occurrence of the fragment has to end the path,
  // so ".../zoomus/zoomus" is refused.
  if (!endsWith(folder, kZoomusFragment) && !endsWith(folder, kOpenerFragment)) {
    logError(family_, "Unexpected dirPath: " + folder);
    return false;
  }
  // A folder that does not exist counts as a failure too, which keeps remediate() from creating
  // one that was never there.
  if (FileSystemUtils::removeFile(folder) != FileSystemUtils::FileRemovalResult::Succeeded) {
    logError(family_, "Unable to remove directory");
    return false;
  }
  reportFamilyResult(family_, {{folder, "Directory removed"}});
  return true;
}

// Both calls work relative to one opened parent, so renaming a folder higher up between them
// cannot redirect the second. Under a creation mask of 077, mkdirat alone would turn 0555 into
// 0500.
bool Family354c063Remediation::recreateDirectory(const std::string& folder, mode_t mode) {
  try {
    const files::OpenedParent parent = files::openParent(folder);
    // mkdirat never follows a link at the name: one planted there since the
    // removal makes it fail instead of creating a folder where it points.
    if (::mkdirat(parent.folder.get(), parent.name.c_str(), mode) != 0) throw VDPlatformFileError(errno, "mkdirat");
    // The creation mask may have taken bits; the folder gets exactly `mode`.
    if (::fchmodat(parent.folder.get(), parent.name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
      throw VDPlatformFileError(errno, "fchmodat");
    }
  } catch (const Error&) {
    logError(family_, "Unable to recreate directory");
    return false;
  }
  reportFamilyResult(family_, {{folder, "Directory recreated"}});
  return true;
}

}  // namespace valdrin::engine
