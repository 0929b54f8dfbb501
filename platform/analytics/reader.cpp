#include "platform/analytics/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/analytics/analytics.h"
#include "platform/analytics/sink.h"
#include "platform/log/reader.h"
#include "platform/posix/unique_fd.h"

namespace vorne::analytics {

namespace {

using vorne::json::Json;

std::string describeErrno(const std::string& path, int error) {
  char buffer[256];
  return "cannot read " + path + ": " + strerror_r(error, buffer, sizeof buffer);
}

void takeLine(std::string_view line, const std::optional<std::string>& name, std::optional<uid_t> owner,
              ReadResult& result) {
  if (line.empty()) return;
  Json event = Json::parse(line, nullptr, false);
  if (event.is_discarded() || !event.is_object() || !event.contains("name") || !event["name"].is_string() ||
      !event.contains("time") || !event["time"].is_string()) {
    ++result.malformedLines;
    return;
  }
  if (name && event["name"].get<std::string>() != *name) return;
  if (owner) event["uid"] = static_cast<std::uint64_t>(*owner);
  result.events.push_back(std::move(event));
}

void readDescriptor(int fd, const std::string& path, const std::optional<std::string>& name,
                    std::optional<uid_t> owner, ReadResult& result) {
  vorne::log::internal::forEachLine(fd, path,
                                    [&](std::string_view line) { takeLine(line, name, owner, result); });
}

void readFile(const std::string& path, const std::optional<std::string>& name, int extraFlags, ReadResult& result) {
  // O_NONBLOCK: a FIFO in place of the file must give an error, not a hang.
  vorne::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags));
  if (!fd) throw vorne::log::ReadError(describeErrno(path, errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw vorne::log::ReadError("cannot read " + path + ": not a regular file");
  }
  readDescriptor(fd.get(), path, name, std::nullopt, result);
}

// Every users' file this reader may list and read, in uid order. A reader
// that may not list the folder (anyone but root) gets none.
void readUserFiles(const vorne::log::internal::LogLocation& location, const std::optional<std::string>& name,
                   ReadResult& result) {
  namespace logs = vorne::log::internal;
  const std::string usersPath = location.folder + "/" + logs::kUsersFolderName;
  vorne::UniqueFd users(::open(usersPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!users) return;
  std::vector<std::pair<uid_t, std::string>> files;
  for (const auto& fileName : logs::namesIn(users.get())) {
    if (auto uid = logs::uidFromUserFileName(fileName, kUserAnalyticsSuffix)) files.emplace_back(*uid, fileName);
  }
  std::sort(files.begin(), files.end());
  for (const auto& [uid, fileName] : files) {
    const vorne::UniqueFd fd = logs::openUserFileForReading(users.get(), fileName, uid);
    if (!fd) continue;
    try {
      readDescriptor(fd.get(), usersPath + "/" + fileName, name, uid, result);
    } catch (const vorne::log::ReadError&) {
    }
  }
}

}  // namespace

ReadResult internal::readLocation(const vorne::log::internal::LogLocation& location,
                                  const std::optional<std::string>& name) {
  ReadResult result;
  readFile(location.folder + "/" + kAnalyticsFileName, name, O_NOFOLLOW, result);
  readUserFiles(location, name, result);
  // Stable: events of one time keep their order, root's first, then users by
  // uid. Times are fixed-width UTC text, so text order is time order.
  std::stable_sort(result.events.begin(), result.events.end(), [](const Json& a, const Json& b) {
    return a["time"].get<std::string>() < b["time"].get<std::string>();
  });
  return result;
}

ReadResult readEvents(const std::string& path, const std::optional<std::string>& name) {
  if (path == kAnalyticsPath) {
    const std::string sink = kAnalyticsPath;
    return internal::readLocation({sink.substr(0, sink.rfind('/'))}, name);
  }
  ReadResult result;
  readFile(path, name, 0, result);
  return result;
}

}  // namespace vorne::analytics
