#pragma once
// The kernel's file-system notifications for the index, through fanotify.
//
// Where a file system allows it, one mark covers the whole file system;
// where it does not (overlayfs, which cannot hand out the file handles a
// file-system mark reports), every indexed folder gets a mark of its own.
// Either way every event names the folder it happened in by that folder's
// file handle, and the feed turns that handle into the index's folder
// number, so the index never looks a folder up by a path it was handed.
//
// Events are queued by the kernel before the changing call returns, so
// reading what is queued at the moment a query arrives brings in every
// change made before it was asked.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace vorne::metadata {

class ChangeFeed {
 public:
  enum class Marks {
    // One mark per file system where it allows, one per folder elsewhere.
    WholeFileSystemsWhereAllowed,
    // One mark per folder everywhere: a test watching one folder of the
    // host is not told of the whole disk's changes.
    EachFolder,
  };

  // Something happened to the entry `name` of the folder `folder`: it may
  // have been made, removed, moved, written to or had its attributes
  // changed; "." names the folder itself. `madeFolder` says a folder came
  // in by that name, whose contents must be walked.
  struct Change {
    std::uint32_t folder = 0;
    std::string name;
    bool madeFolder = false;
  };

  // Nothing when this process cannot have notifications (no fanotify, or
  // not allowed to use it).
  static std::unique_ptr<ChangeFeed> open(Marks marks);

  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;

  // Readable when changes are queued.
  int descriptor() const { return fd_.get(); }

  // Watches the open folder `folderFd`; its changes will name `folder`.
  // False when the kernel refuses (no file handle, no mark left).
  bool watch(int folderFd, std::uint32_t folder);
  // The folder number is no longer in use.
  void forget(std::uint32_t folder);
  // Forgets every folder, before the index is walked again.
  void forgetAll();

  // Hands every change queued now to `apply`, in order. False when the
  // kernel dropped changes, so the index must be walked again.
  bool drain(const std::function<void(const Change&)>& apply);

 private:
  enum class DeviceMarks { WholeFileSystem, EachFolder };
  struct Device {
    DeviceMarks marks;
    std::string fsid;
  };

  ChangeFeed(UniqueFd fd, Marks marks) : fd_(std::move(fd)), marks_(marks) {}
  const Device* deviceOf(int folderFd);

  UniqueFd fd_;
  const Marks marks_;
  std::unordered_map<dev_t, Device> devices_;
  // The folder's file system id and handle, as events carry them.
  std::unordered_map<std::string, std::uint32_t> folderByHandle_;
  std::unordered_map<std::uint32_t, std::string> handleOfFolder_;
};

}  // namespace vorne::metadata
