/*
 * Records a file's identity, size and times, and judges whether such stamps are old enough to
 * stand for the file's bytes. Stamps from stampOf() are compared with operator==, while
 * stampsVouchForBytes() weighs their times against the moment they were taken.
 */
#include "platform/codesign/file_stamp.h"

namespace vorne::codesign_detail {
namespace {

// Far longer than any file system's clock tick.
constexpr time_t kSettleSeconds = 2;

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool before(const timespec& time, const timespec& limit) {
  return time.tv_sec < limit.tv_sec || (time.tv_sec == limit.tv_sec && time.tv_nsec < limit.tv_nsec);
}

}  // namespace

bool operator==(const FileStamp& a, const FileStamp& b) {
  if (a.present != b.present) return false;
  // Two absent files are equal, whatever the other fields hold.
  if (!a.present) return true;
  return a.device == b.device && a.inode == b.inode && a.size == b.size && sameTime(a.modified, b.modified) &&
         sameTime(a.changed, b.changed);
}

FileStamp stampOf(const std::filesystem::path& path) {
  FileStamp stamp;
  struct stat st {};
  // Any stat failure, not only a missing file, gives an absent stamp.
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.present = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  stamp.changed = st.st_ctim;
  return stamp;
}

timespec realtimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

bool stampsVouchForBytes(const std::vector<FileStamp>& stamps, timespec takenAt) {
  timespec limit = takenAt;
  limit.tv_sec -= kSettleSeconds;
  for (const FileStamp& stamp : stamps) {
    // Taken at 100 s, the limit is 98 s: a change at 97.9 passes, one at exactly 98 fails.
    if (stamp.present && (!before(stamp.changed, limit) || !before(stamp.modified, limit))) return false;
  }
  return true;
}

}  // namespace vorne::codesign_detail
