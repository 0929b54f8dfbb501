/*
 * Joins "Applications" to each home and keeps the path if lstat, which does not follow a final
 * link, reports a directory; a home without one is skipped silently.
 */
#include "plugins/Amberlit/local_users.h"

#include <sys/stat.h>

#include <utility>

namespace valdrin {

std::vector<vorne::FileURL> userApplicationsDirectories() {
  std::vector<vorne::FileURL> folders;
  for (const auto& home : userHomeDirectories()) {
    auto applications = home.appendingPathComponent("Applications", true);
    struct stat info {};
    if (::lstat(applications.path().c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      folders.push_back(std::move(applications));
    }
  }
  return folders;
}

}  // namespace valdrin
