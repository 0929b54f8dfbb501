#pragma once
// What a file looks like from outside (device, inode, size, modification and
// change times), so that a cache built from its bytes can tell cheaply whether
// the file may have changed since.
//
// Equal stamps alone do not prove equal bytes: file systems stamp times from a
// clock that advances in ticks, so a file rewritten twice within one tick, in
// place and at the same size, keeps its stamp. A stamp vouches for the bytes
// only once its change time lies clearly before the moment the stamp was taken
// (any later change then gets a later change time, which users cannot set);
// until then the cache compares the bytes themselves.

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <vector>

namespace vorne::codesign_detail {

struct FileStamp {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  friend bool operator==(const FileStamp& a, const FileStamp& b);
};

// The stamp of what the path names now (a symlink is followed, as the readers
// follow it); not present when there is nothing there.
FileStamp stampOf(const std::filesystem::path& path);

// The wall clock that file times are taken from.
timespec realtimeNow();

// Whether every stamp, taken at `takenAt` (read before the stamps), is old
// enough that a later change of the file must show in its stamp.
bool stampsVouchForBytes(const std::vector<FileStamp>& stamps, timespec takenAt);

}  // namespace vorne::codesign_detail
