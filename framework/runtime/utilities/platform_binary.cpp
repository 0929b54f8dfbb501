#include "framework/runtime/utilities/platform_binary.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "framework/runtime/utilities/url_prefix.h"
#include "platform/codesign/codesign.h"

namespace {

// Where the host system keeps its own programs and their helpers.
constexpr const char* kSystemProgramFolders[] = {"/bin",     "/sbin",         "/lib",    "/usr/bin",
                                                 "/usr/sbin", "/usr/libexec", "/usr/lib"};

bool isRootOwnedAndClosed(const struct stat& info) {
  return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The file's folders, from "/" down, are real folders that only root can change.
bool foldersAreRootOwned(const std::string& path) {
  std::string folder;
  const auto components = valdrin::pathComponents(path);
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    folder = i == 0 ? components[0] : (folder == "/" ? "/" : folder + "/") + components[i];
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !isRootOwnedAndClosed(info)) {
      return false;
    }
  }
  return true;
}

bool isSystemProgramFile(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return false;
  const std::string path(target, static_cast<std::size_t>(length));
  if (!path.starts_with('/')) return false;

  bool inProgramFolder = false;
  for (const char* folder : kSystemProgramFolders) {
    if (valdrin::hasPrefix(path, folder) && path != folder) inProgramFolder = true;
  }
  if (!inProgramFolder) return false;

  // The file now at that path must be the image the process runs: a deleted
  // or replaced executable shows a path that names something else.
  struct stat running {};
  struct stat file {};
  if (::stat(link.c_str(), &running) != 0 || ::lstat(path.c_str(), &file) != 0) return false;
  if (!S_ISREG(file.st_mode) || file.st_dev != running.st_dev || file.st_ino != running.st_ino) return false;
  return isRootOwnedAndClosed(file) && foldersAreRootOwned(path);
}

bool hasPlatformSignature(pid_t pid) {
  std::shared_ptr<vorne::RunningCode> code;
  if (vorne::RunningCode::forProcess(pid, code) != vorne::kStatusSuccess) return false;
  std::shared_ptr<const vorne::Requirement> anchoredAtOrvel;
  if (vorne::Requirement::compile("anchor orvel", anchoredAtOrvel) != vorne::kStatusSuccess) return false;
  // Full check: a platform signature copied onto other code must not pass.
  if (code->checkValidity(0, anchoredAtOrvel.get()) != vorne::kStatusSuccess) return false;
  std::shared_ptr<vorne::StaticCode> staticCode;
  vorne::SigningInformation information;
  if (code->copyStaticCode(staticCode) != vorne::kStatusSuccess ||
      staticCode->copySigningInformation(information) != vorne::kStatusSuccess) {
    return false;
  }
  return information.platformIdentifier.has_value() && *information.platformIdentifier != 0;
}

}  // namespace

extern "C" bool is_platform_binary(pid_t pid) {
  if (pid <= 0) return false;
  try {
    return isSystemProgramFile(pid) || hasPlatformSignature(pid);
  } catch (...) {
    // An exported C function must not let an exception out.
    return false;
  }
}
