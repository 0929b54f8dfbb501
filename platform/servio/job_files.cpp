/*
 * Turns a folder of property list files into parsed values without following symbolic links.
 * readJobFolder opens the folder through openFolder, sorts its entries and hands each name to
 * readJobFile with the folder's descriptor, so files are reached from the folder already opened
 * and not by path again. An entry that fails a check is reported and the rest still load.
 */
#include "platform/servio/job_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/unique_fd.h"
#include "platform/values/plist_io.h"

namespace vorne::servio {

UniqueFd openFolder(const std::string& folder, int& error, std::optional<mode_t> makeMode) {
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Starts past the leading slash, so the folder must be absolute. For "/a//b" the loop sees "a",
  // an empty name that it skips, and "b", the only one with last set.
  std::size_t start = 1;
  while (current && start < folder.size()) {
    auto end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    const auto name = folder.substr(start, end - start);
    const bool last = end == folder.size();
    start = end + 1;
    if (name.empty()) continue;
    if (makeMode && ::mkdirat(current.get(), name.c_str(), last ? *makeMode : 0755) != 0 && errno != EEXIST) {
      error = errno;
      return UniqueFd();
    }
    // O_NOFOLLOW guards only the final component of a path, so each component is opened by itself,
    // relative to its parent.
    UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      error = errno;
      return UniqueFd();
    }
    current = std::move(next);
  }
  if (!current) error = errno;
  return current;
}

std::optional<Value> readJobFile(int folderFd, const std::string& name, FileOwners owners, std::string& reason) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the file type check below
  // then refuses it.
  UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    reason = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    return std::nullopt;
  }
  // With user 501, files of uid 0 and 501 pass and one of uid 502 is refused; with user 0 only
  // root's pass.
  if (!owners.anyOwner && info.st_uid != 0 && info.st_uid != owners.user) {
    reason = "owned by uid " + std::to_string(info.st_uid);
    return std::nullopt;
  }
  if (!owners.anyOwner && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    reason = "writable by group or others";
    return std::nullopt;
  }
  if (info.st_size > kMaximumJobFileSize) {
    reason = "larger than " + std::to_string(kMaximumJobFileSize) + " bytes";
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  // One read may return fewer bytes than asked. Zero before the buffer is full means the file
  // shrank after fstat, and the resize below drops the unfilled tail.
  while (got < bytes.size()) {
    const auto n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  try {
    return readPropertyList(bytes);
  } catch (const std::exception& error) {
    reason = std::string("not a property list: ") + error.what();
    return std::nullopt;
  }
}

std::vector<JobFile> readJobFolder(const std::string& folder, FileOwners owners,
                                   const std::function<void(const std::string&, const std::string&)>& refused) {
  std::vector<JobFile> jobs;
  int error = 0;
  auto fd = openFolder(folder, error);
  if (!fd) {
    if (error != ENOENT) refused(folder, error == ELOOP || error == ENOTDIR ? "not a folder" : std::strerror(error));
    return jobs;
  }
  // closedir also closes the descriptor given to fdopendir, so a duplicate is listed and fd stays
  // open for readJobFile.
  const int listFd = ::dup(fd.get());
  DIR* directory = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (directory == nullptr) {
    if (listFd >= 0) ::close(listFd);
    refused(folder, std::strerror(errno));
    return jobs;
  }
  std::vector<std::string> names;
  while (const auto* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(directory);
  // readdir promises no order; sorting makes jobs load in the same order each time.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const auto path = folder + "/" + name;
    std::string reason;
    auto plist = readJobFile(fd.get(), name, owners, reason);
    if (!plist) {
      refused(path, reason);
      continue;
    }
    jobs.push_back({path, std::move(*plist)});
  }
  return jobs;
}

}  // namespace vorne::servio
