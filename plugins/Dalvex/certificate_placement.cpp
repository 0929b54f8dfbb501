#include "plugins/Dalvex/certificate_placement.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "framework/files/path/path_protocols.h"
#include "framework/system/servio/servio_job.h"
#include "platform/posix/unique_fd.h"

namespace valdrin::dalvex {
namespace {

// The components of an absolute path; none for a relative path or one that
// steps through "." or "..", whose place cannot be told from its text.
std::optional<std::vector<std::string>> components(const std::string& path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto part = path.substr(start, end - start);
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool startsWith(const std::vector<std::string>& path, const std::vector<std::string>& folder) {
  return path.size() > folder.size() && std::equal(folder.begin(), folder.end(), path.begin());
}

// The item at the path, looked at from "/" one folder at a time with
// O_NOFOLLOW, so that no link on the way, nor the item itself if it is one,
// is followed.
std::optional<struct stat> statWithoutLinks(const std::vector<std::string>& parts) {
  if (parts.empty()) return std::nullopt;
  vorne::UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::nullopt;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    vorne::UniqueFd next(::openat(folder.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::nullopt;
    folder = std::move(next);
  }
  struct stat info {};
  if (::fstatat(folder.get(), parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info;
}

std::string homeOf(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) return {};
  return found->pw_dir;
}

std::string parentFolder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return slash == 0 ? "/" : "";
  return path.substr(0, slash);
}

}  // namespace

std::optional<CertificatePlace> certificatePlaceOf(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) {
  if (!job) return std::nullopt;
  CertificatePlace place;
  if (dynamic_cast<const ValdrinServioAgent*>(job.get())) {
    const auto plist = job->plistPath();
    if (!plist) return std::nullopt;
    struct stat info {};
    if (::lstat(plist->getPath().c_str(), &info) != 0) return std::nullopt;
    place.owner = info.st_uid;
  }
  place.ownerHome = homeOf(place.owner);
  try {
    if (const auto executable = job->executable()) place.executableFolder = parentFolder(executable->getPath());
  } catch (const std::exception&) {
  }
  return place;
}

bool isDeletableCertificate(const std::string& path, const CertificatePlace& place) {
  const auto parts = components(path);
  if (!parts) return false;
  const auto home = components(place.ownerHome);
  const auto beside = components(place.executableFolder);
  // "/" is nobody's own place, as a home or as an executable's folder.
  const bool inHome = home && !home->empty() && startsWith(*parts, *home);
  const bool besideExecutable =
      beside && !beside->empty() && parts->size() == beside->size() + 1 && startsWith(*parts, *beside);
  if (!inHome && !besideExecutable) return false;
  const auto info = statWithoutLinks(*parts);
  return info && S_ISREG(info->st_mode) && info->st_uid == place.owner;
}

bool CertificatePlacement::assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const {
  if (!entry) return false;
  return isDeletableCertificate(entry->getPath(), constraint.place) == constraint.deletable;
}

}  // namespace valdrin::dalvex
