#include "platform/log/reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <utility>

#include "platform/log/location.h"
#include "platform/log/segment.h"
#include "platform/posix/unique_fd.h"

namespace vorne::log {

namespace {

std::string describeErrno(const std::string& path, int error) {
  char buffer[256];
  return "cannot read " + path + ": " + strerror_r(error, buffer, sizeof buffer);
}

// Every stored line starts with this, and a JSON string never holds it (its
// quotes would be escaped): where a write cut short by a kill left part of a
// line, the next line glued to it is found again from here.
constexpr std::string_view kEntryStart = "{\"time\":\"";

void takeLine(std::string_view line, const ReadOptions& options, std::optional<uid_t> writer, ReadResult& result) {
  if (line.empty()) return;
  auto entry = parseEntry(line, options.includePrivate);
  if (!entry) {
    ++result.malformedLines;
    const auto next = line.find(kEntryStart, 1);
    if (next != std::string_view::npos) takeLine(line.substr(next), options, writer, result);
    return;
  }
  if (options.subsystem && entry->subsystem != *options.subsystem) return;
  if (options.category && entry->category != *options.category) return;
  entry->writerUid = writer;
  result.entries.push_back(std::move(*entry));
}

// The entries of the open file `fd` (named `path` in errors), marked with `writer`.
ReadResult readDescriptor(int fd, const std::string& path, const ReadOptions& options,
                          std::optional<uid_t> writer) {
  ReadResult result;
  internal::forEachLine(fd, path, [&](std::string_view line) { takeLine(line, options, writer, result); });
  return result;
}

}  // namespace

void internal::forEachLine(int fd, const std::string& path, const std::function<void(std::string_view)>& take) {
  std::string pending;
  char chunk[65536];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw ReadError(describeErrno(path, errno));
    if (count == 0) break;
    pending.append(chunk, static_cast<std::size_t>(count));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      take(std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
  }
  take(pending);
}

namespace {

// A segment the read takes in: open and checked, with a key naming it among
// the others and the uid its entries are marked with.
// `mainLog` is the log the segment folds into, open for reading, or -1.
using SegmentVisitor =
    std::function<void(int fd, const std::string& key, std::optional<uid_t> writer, int mainLog)>;

// Visits every live or dead writer's segment in the folder `name` inside
// `parent` (none when there is no such folder of `owner`'s). A segment counts
// only when it is a regular file with one link, owned by `owner` when one is
// given: anything else there is passed over.
void visitSegmentFolder(int parent, const std::string& name, std::optional<uid_t> owner,
                        std::optional<uid_t> writer, const SegmentVisitor& visit) {
  UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!folder || ::fstat(folder.get(), &status) != 0 || (owner && status.st_uid != *owner)) return;
  const std::string mainName = name.substr(0, name.size() - std::string_view(internal::kSegmentFolderSuffix).size());
  UniqueFd mainLog(::openat(parent, mainName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (mainLog && (::fstat(mainLog.get(), &status) != 0 || !S_ISREG(status.st_mode))) mainLog.reset();
  for (const auto& segmentName : internal::namesIn(folder.get())) {
    if (!internal::isSegmentName(segmentName)) continue;
    UniqueFd segment(
        ::openat(folder.get(), segmentName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!segment || ::fstat(segment.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        (owner && status.st_uid != *owner)) {
      continue;
    }
    visit(segment.get(), name + "/" + segmentName, writer, mainLog.get());
  }
}

// The segments of system.log and of every users' log this reader may list.
void visitLocationSegments(const internal::LogLocation& location, const SegmentVisitor& visit) {
  UniqueFd folder(::open(location.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  visitSegmentFolder(folder.get(), std::string(internal::kSystemLogFileName) + internal::kSegmentFolderSuffix, 0,
                     std::nullopt, visit);
  UniqueFd users(::openat(folder.get(), internal::kUsersFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!users) return;
  std::vector<std::pair<uid_t, std::string>> segmentFolders;
  for (const auto& name : internal::namesIn(users.get())) {
    if (auto uid = internal::uidFromUserSegmentFolderName(name)) segmentFolders.emplace_back(*uid, name);
  }
  std::sort(segmentFolders.begin(), segmentFolders.end());
  for (const auto& [uid, name] : segmentFolders) visitSegmentFolder(users.get(), name, uid, uid, visit);
}

// The segments beside the log file at `path` (a test destination).
void visitFileSegments(const std::string& path, const SegmentVisitor& visit) {
  const auto slash = path.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) visitSegmentFolder(folder.get(), name + internal::kSegmentFolderSuffix, std::nullopt, std::nullopt, visit);
}

void readSegments(const std::function<void(const SegmentVisitor&)>& visitAll, const ReadOptions& options,
                  ReadResult& result) {
  visitAll([&](int fd, const std::string&, std::optional<uid_t> writer, int mainLog) {
    internal::forEachSegmentLine(fd, mainLog,
                                 [&](std::string_view line) { takeLine(line, options, writer, result); });
  });
}

// A writer folding a segment moves its lines into the log: a read that ran
// meanwhile may have missed them or taken them twice. The fold count of every
// segment, taken before and after a read, tells (odd: a fold under way).
constexpr int kReadAttempts = 4;

std::map<std::string, std::uint64_t> foldCounts(const std::function<void(const SegmentVisitor&)>& visitAll,
                                                bool& settled) {
  std::map<std::string, std::uint64_t> counts;
  visitAll([&](int fd, const std::string& key, std::optional<uid_t>, int) {
    const auto count = internal::foldCount(fd);
    if (!count || *count % 2 != 0) settled = false;
    counts[key] = count.value_or(1);
  });
  return counts;
}

ReadResult readSettled(const std::function<ReadResult()>& read,
                       const std::function<void(const SegmentVisitor&)>& visitAll) {
  for (int attempt = 1;; ++attempt) {
    bool settled = true;
    const auto before = foldCounts(visitAll, settled);
    ReadResult result = read();
    // A writer killed in the middle of a fold leaves its count odd for good.
    if (attempt == kReadAttempts) return result;
    if (settled && foldCounts(visitAll, settled) == before && settled) return result;
  }
}

ReadResult readFile(const std::string& path, const ReadOptions& options, int extraFlags) {
  // O_NONBLOCK: a FIFO in place of the file must give an error, not a hang.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags));
  if (fd.get() < 0) throw ReadError(describeErrno(path, errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw ReadError("cannot read " + path + ": not a regular file");
  }
  return readDescriptor(fd.get(), path, options, std::nullopt);
}

// Entries recorded in different segments interleave in time; the times this
// library writes are fixed-width UTC text, so text order is time order (a user
// who writes other text only misplaces their own lines). Entries of one time
// keep their order.
void sortByTime(ReadResult& result) {
  std::stable_sort(result.entries.begin(), result.entries.end(),
                   [](const Entry& a, const Entry& b) { return a.time < b.time; });
}

// A test destination: the file at `path` and the segments beside it.
ReadResult readFileAndSegments(const std::string& path, const ReadOptions& options) {
  const auto visitAll = [&](const SegmentVisitor& visit) { visitFileSegments(path, visit); };
  return readSettled(
      [&] {
        ReadResult result = readFile(path, options, 0);
        readSegments(visitAll, options, result);
        sortByTime(result);
        return result;
      },
      visitAll);
}

// The log of user `uid` in the users' folder, or nothing when it is not one:
// any user may plant a file, link or FIFO there under any name, so only a
// regular file with one name that `uid` owns counts as that user's log.
std::optional<ReadResult> readUserLog(int users, const std::string& usersPath, const std::string& name, uid_t uid,
                                      const ReadOptions& options) {
  const UniqueFd fd = internal::openUserFileForReading(users, name, uid);
  if (!fd) return std::nullopt;
  try {
    return readDescriptor(fd.get(), usersPath + "/" + name, options, uid);
  } catch (const ReadError&) {
    return std::nullopt;
  }
}

// Every users' log this reader may list and read, in uid order. A reader
// that may not list the folder (anyone but root) gets none.
void readUserLogs(const internal::LogLocation& location, const ReadOptions& options, ReadResult& result) {
  const std::string usersPath = location.folder + "/" + internal::kUsersFolderName;
  UniqueFd users(::open(usersPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!users) return;
  std::vector<std::pair<uid_t, std::string>> logs;
  for (const auto& name : internal::namesIn(users.get())) {
    if (auto uid = internal::uidFromUserLogName(name)) logs.emplace_back(*uid, name);
  }
  std::sort(logs.begin(), logs.end());
  for (const auto& [uid, name] : logs) {
    if (auto log = readUserLog(users.get(), usersPath, name, uid, options)) {
      result.malformedLines += log->malformedLines;
      std::move(log->entries.begin(), log->entries.end(), std::back_inserter(result.entries));
    }
  }
}

}  // namespace

ReadResult internal::readLocation(const LogLocation& location, const ReadOptions& options) {
  const auto visitAll = [&](const SegmentVisitor& visit) { visitLocationSegments(location, visit); };
  return readSettled(
      [&] {
        ReadResult result = readFile(location.folder + "/" + kSystemLogFileName, options, O_NOFOLLOW);
        readUserLogs(location, options, result);
        readSegments(visitAll, options, result);
        // Stable: entries of one time keep their order, system log first, then
        // the users' logs by uid, then the segments.
        sortByTime(result);
        return result;
      },
      visitAll);
}

ReadResult readEntries(const std::string& path, const ReadOptions& options) {
  if (path == kSystemLogPath) return internal::readLocation(internal::systemLocation(), options);
  return readFileAndSegments(path, options);
}

}  // namespace vorne::log
