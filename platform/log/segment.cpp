#include "platform/log/segment.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace vorne::log::internal {

namespace {

constexpr char kSegmentMark[8] = {'V', 'L', 'O', 'G', 'S', 'E', 'G', '1'};
constexpr std::size_t kFoldCountOffset = 8;
// Where in the main log the last fold began (its size then), and how many
// bytes of lines from the start of the segment were already in the log
// before it: what a writer killed in the middle of a fold leaves for the
// next one, which appends the rest and nothing twice.
constexpr std::size_t kFoldPositionOffset = 16;
constexpr std::size_t kFoldSkippedOffset = 24;
// How far past the fold position a fold cut short is looked for.
constexpr std::size_t kFoldSearchLimit = 8 * kSegmentSize;
constexpr std::string_view kSegmentSuffix = ".segment";
constexpr mode_t kSegmentMode = 0600;
// A segment that never got its mark (its writer died while making it) is
// removed once it is this old; a younger one may be one being made right now.
constexpr auto kUnmarkedSegmentAge = std::chrono::minutes(1);

bool isDecimal(std::string_view text) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string segmentName(pid_t pid, unsigned serial) {
  return std::to_string(pid) + "-" + std::to_string(serial) + std::string(kSegmentSuffix);
}

// Numbers this process's segments; with the pid in the name, two writers never
// pick the same name, and a name left by an earlier process of the same pid
// is skipped by O_EXCL.
std::atomic<unsigned> nextSerial{0};

// The complete lines of the segment bytes `bytes`, with their line breaks,
// as they go into the main log; std::nullopt when they are not a segment.
std::optional<std::string_view> linesOf(std::string_view bytes) {
  if (bytes.size() < kSegmentHeaderSize || bytes.substr(0, sizeof kSegmentMark) != std::string_view(kSegmentMark, sizeof kSegmentMark)) {
    return std::nullopt;
  }
  std::string_view text = bytes.substr(kSegmentHeaderSize);
  text = text.substr(0, text.find('\0'));
  const auto lastBreak = text.rfind('\n');
  return lastBreak == std::string_view::npos ? std::string_view() : text.substr(0, lastBreak + 1);
}

bool writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

std::uint64_t wordAt(std::string_view bytes, std::size_t offset) {
  std::uint64_t word;
  std::memcpy(&word, bytes.data() + offset, sizeof word);
  return word;
}

std::uint64_t sizeOf(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

std::string readWhole(int fd, std::size_t limit, off_t from = 0);

// How many bytes of whole lines at the start of `lines` a fold that began at
// `position` of `mainLog` got into it before it was cut short. A fold's bytes
// are one contiguous write at or after `position`.
std::size_t foldedLength(int mainLog, std::uint64_t position, std::string_view lines) {
  if (lines.empty()) return 0;
  const std::uint64_t size = sizeOf(mainLog);
  if (size <= position) return 0;
  const std::string tail = readWhole(mainLog, static_cast<std::size_t>(std::min<std::uint64_t>(size - position, kFoldSearchLimit)),
                                     static_cast<off_t>(position));
  const std::string_view firstLine = lines.substr(0, lines.find('\n') + 1);
  const auto at = tail.find(firstLine);
  if (at == std::string::npos) return 0;
  std::size_t matching = 0;
  while (matching < lines.size() && at + matching < tail.size() && tail[at + matching] == lines[matching]) ++matching;
  if (matching == lines.size()) return matching;
  const auto lastBreak = lines.substr(0, matching).rfind('\n');
  return lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
}

// Of `lines` (of the segment `bytes`), those not in `mainLog` yet: after a
// fold cut short (the count is odd), what reached the log is passed over.
std::string_view unfoldedLines(std::string_view bytes, std::string_view lines, int mainLog) {
  if (mainLog < 0 || wordAt(bytes, kFoldCountOffset) % 2 == 0) return lines;
  const std::uint64_t skipped = wordAt(bytes, kFoldSkippedOffset);
  if (skipped > lines.size() || (skipped > 0 && lines[skipped - 1] != '\n')) return lines;
  lines.remove_prefix(skipped);
  return lines.substr(foldedLength(mainLog, wordAt(bytes, kFoldPositionOffset), lines));
}

std::string readWhole(int fd, std::size_t limit, off_t from) {
  std::string bytes(limit, '\0');
  std::size_t done = 0;
  while (done < limit) {
    const ssize_t count = ::pread(fd, bytes.data() + done, limit - done, from + static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

Segment::Segment(UniqueFd folder, UniqueFd file, std::string name, char* base)
    : folder_(std::move(folder)), file_(std::move(file)), name_(std::move(name)), base_(base) {}

Segment::~Segment() {
  if (base_) ::munmap(base_, kSegmentSize);
}

std::unique_ptr<Segment> Segment::create(int folder) {
  UniqueFd folderCopy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!folderCopy) return nullptr;
  const pid_t pid = ::getpid();
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = segmentName(pid, nextSerial.fetch_add(1, std::memory_order_relaxed));
    UniqueFd file(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSegmentMode));
    if (!file) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    // Held for this process's life. A folder sweeping at this very moment may
    // have taken the fresh file for a dead one; then it is not ours to use.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      ::unlinkat(folder, name.c_str(), 0);
      continue;
    }
    // Room for the whole segment now: a store into a hole of a full disk
    // would kill the writer with SIGBUS.
    void* base = MAP_FAILED;
    if (::fchmod(file.get(), kSegmentMode) == 0 &&
        ::posix_fallocate(file.get(), 0, static_cast<off_t>(kSegmentSize)) == 0) {
      base = ::mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, file.get(), 0);
    }
    if (base == MAP_FAILED) {
      ::unlinkat(folder, name.c_str(), 0);
      return nullptr;
    }
    // A forked child must never write into its parent's segment.
    ::madvise(base, kSegmentSize, MADV_DONTFORK);
    // Marked last: a sweeper passes over a segment without its mark.
    std::memcpy(base, kSegmentMark, sizeof kSegmentMark);
    return std::unique_ptr<Segment>(
        new Segment(std::move(folderCopy), std::move(file), name, static_cast<char*>(base)));
  }
  return nullptr;
}

bool Segment::append(std::initializer_list<std::string_view> pieces) noexcept {
  std::size_t length = 0;
  for (const auto piece : pieces) length += piece.size();
  if (length >= kSegmentSize - used_) return false;
  char* out = base_ + used_;
  for (const auto piece : pieces) {
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  }
  // The line break last, after the line: a reader that sees it sees the whole line.
  __atomic_store_n(out, '\n', __ATOMIC_RELEASE);
  used_ += length + 1;
  return true;
}

bool Segment::fold(int mainLog) noexcept {
  auto* count = reinterpret_cast<std::uint64_t*>(base_ + kFoldCountOffset);
  *reinterpret_cast<std::uint64_t*>(base_ + kFoldPositionOffset) = sizeOf(mainLog);
  *reinterpret_cast<std::uint64_t*>(base_ + kFoldSkippedOffset) = 0;
  // Odd while the lines are in both places: a reader meanwhile reads again,
  // and a writer killed now leaves the position for the next fold.
  __atomic_fetch_add(count, 1, __ATOMIC_ACQ_REL);
  const auto lines = linesOf(std::string_view(base_, used_));
  const bool folded = lines && writeAll(mainLog, *lines);
  if (folded) {
    // The first byte first: from then on a reader takes no line of the old fill.
    __atomic_store_n(base_ + kSegmentHeaderSize, '\0', __ATOMIC_RELEASE);
    std::memset(base_ + kSegmentHeaderSize, 0, used_ - kSegmentHeaderSize);
    used_ = kSegmentHeaderSize;
  }
  __atomic_fetch_add(count, 1, __ATOMIC_ACQ_REL);
  return folded;
}

void Segment::foldAndRemove(int mainLog) noexcept {
  // Appended first, removed after: a writer killed in between leaves the
  // lines twice rather than losing them.
  if (fold(mainLog)) ::unlinkat(folder_.get(), name_.c_str(), 0);
}

bool Segment::removed() const {
  struct stat status {};
  return ::fstat(file_.get(), &status) != 0 || status.st_nlink == 0;
}

void Segment::abandonAfterFork() {
  base_ = nullptr;
  // Closing the child's copy keeps the parent's lock: it belongs to the open file.
}

bool isSegmentName(std::string_view name) {
  if (!name.ends_with(kSegmentSuffix)) return false;
  name.remove_suffix(kSegmentSuffix.size());
  const auto dash = name.find('-');
  return dash != std::string_view::npos && isDecimal(name.substr(0, dash)) && isDecimal(name.substr(dash + 1));
}

std::optional<std::uint64_t> foldCount(int fd) {
  std::uint64_t count;
  if (::pread(fd, &count, sizeof count, kFoldCountOffset) != static_cast<ssize_t>(sizeof count)) return std::nullopt;
  return count;
}

bool forEachSegmentLine(int fd, int mainLog, const std::function<void(std::string_view)>& line) {
  const std::string bytes = readWhole(fd, kSegmentSize);
  const auto all = linesOf(bytes);
  if (!all) return false;
  std::string_view lines = unfoldedLines(bytes, *all, mainLog);
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    line(lines.substr(0, end));
    lines.remove_prefix(end + 1);
  }
  return true;
}

void foldDeadSegments(int folder, int mainLog, std::optional<uid_t> owner) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    ::close(listing);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(entries)) {
    if (isSegmentName(item->d_name)) names.emplace_back(item->d_name);
  }
  ::closedir(entries);
  for (const auto& name : names) {
    UniqueFd file(::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) continue;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        (owner && status.st_uid != *owner)) {
      continue;
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer lives
    // Another sweeper may have folded and removed it between our open and our lock.
    if (::fstat(file.get(), &status) != 0 || status.st_nlink == 0) continue;
    const std::string bytes = readWhole(file.get(), kSegmentSize);
    const auto lines = linesOf(bytes);
    if (!lines) {
      const auto age = std::chrono::system_clock::now() -
                       std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec);
      if (age > kUnmarkedSegmentAge) ::unlinkat(folder, name.c_str(), 0);
      continue;
    }
    // Records where this fold starts and what the log already has, tells
    // readers the lines are moving (they read again), then appends the rest
    // and removes the segment.
    const std::string_view rest = unfoldedLines(bytes, *lines, mainLog);
    const std::uint64_t fold[2] = {sizeOf(mainLog), lines->size() - rest.size()};
    std::uint64_t count = wordAt(bytes, kFoldCountOffset) | 1;
    if (::pwrite(file.get(), fold, sizeof fold, kFoldPositionOffset) != static_cast<ssize_t>(sizeof fold) ||
        ::pwrite(file.get(), &count, sizeof count, kFoldCountOffset) != static_cast<ssize_t>(sizeof count)) {
      continue;
    }
    if (writeAll(mainLog, rest)) ::unlinkat(folder, name.c_str(), 0);
  }
}

}  // namespace vorne::log::internal
