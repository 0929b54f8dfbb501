/*
 * Reports changes in watched folders through fanotify, which names a folder by file handle and not
 * by path. watch() records the handle under the caller's folder number, and drain() looks up the
 * handle of each queued event to hand out that number with the entry's name. Two maps, handle to
 * number and number to handle, are kept in step by watch() and forget(). How a device is marked is
 * decided when its first folder is watched and then remembered.
 */
#include "platform/metadatasearch/daemon/change_feed.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace vorne::metadata {
namespace {

// Asks for the handle that identifies the object rather than one that can
// open it again: overlayfs gives only this kind (Linux 6.5 and later).
#ifndef AT_HANDLE_FID
#define AT_HANDLE_FID 0x200
#endif

// MAX_HANDLE_SZ of the kernel.
constexpr unsigned kLargestHandle = 128;

// FAN_ONDIR is needed for changes to subfolders to be reported as well as those to files.
constexpr std::uint64_t kChanges =
    FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_ATTRIB | FAN_MODIFY | FAN_ONDIR;

// Handles are unique only within a file system, so its 8-byte id leads the key. The key is raw
// bytes and may hold zeros; an 8-byte handle gives 8 + 4 + 8 = 20 bytes.
std::string handleKey(const void* fsid, int handleType, const unsigned char* bytes, unsigned length) {
  std::string key(static_cast<const char*>(fsid), 8);
  key.append(reinterpret_cast<const char*>(&handleType), sizeof handleType);
  key.append(reinterpret_cast<const char*>(bytes), length);
  return key;
}

}  // namespace

std::unique_ptr<ChangeFeed> ChangeFeed::open(Marks marks) {
  // The queue has no limit: a lost change would mean walking everything again.
  UniqueFd fd(::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_UNLIMITED_QUEUE | FAN_CLOEXEC | FAN_NONBLOCK,
                              O_RDONLY | O_CLOEXEC));
  // The kernel can refuse the group, for instance to a process without the privilege for an
  // unlimited queue.
  if (!fd) return nullptr;
  return std::unique_ptr<ChangeFeed>(new ChangeFeed(std::move(fd), marks));
}

const ChangeFeed::Device* ChangeFeed::deviceOf(int folderFd) {
  struct stat info {};
  if (::fstat(folderFd, &info) != 0) return nullptr;
  if (const auto known = devices_.find(info.st_dev); known != devices_.end()) return &known->second;
  struct statfs system {};
  if (::fstatfs(folderFd, &system) != 0) return nullptr;
  // Starts from the fallback of one mark per folder. The id comes from statfs because events carry
  // that same value.
  Device device{DeviceMarks::EachFolder, std::string(reinterpret_cast<const char*>(&system.f_fsid), 8)};
  if (marks_ == Marks::WholeFileSystemsWhereAllowed &&
      ::fanotify_mark(fd_.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kChanges, folderFd, nullptr) == 0) {
    device.marks = DeviceMarks::WholeFileSystem;
  }
  return &devices_.emplace(info.st_dev, std::move(device)).first->second;
}

bool ChangeFeed::watch(int folderFd, std::uint32_t folder) {
  const Device* device = deviceOf(folderFd);
  if (device == nullptr) return false;
  std::array<unsigned char, sizeof(struct file_handle) + kLargestHandle> storage{};
  auto* handle = reinterpret_cast<struct file_handle*>(storage.data());
  // On input this is the room available; the call replaces it with the handle's real length, which
  // the key uses.
  handle->handle_bytes = kLargestHandle;
  int mountId = 0;
  if (::name_to_handle_at(folderFd, "", handle, &mountId, AT_EMPTY_PATH | AT_HANDLE_FID) != 0) return false;
  // A file system mark already covers this folder. A mark on one folder needs FAN_EVENT_ON_CHILD
  // to report changes to the content and attributes of the files in it.
  if (device->marks == DeviceMarks::EachFolder &&
      ::fanotify_mark(fd_.get(), FAN_MARK_ADD, kChanges | FAN_EVENT_ON_CHILD, folderFd, nullptr) != 0) {
    return false;
  }
  auto key = handleKey(device->fsid.data(), handle->handle_type, handle->f_handle, handle->handle_bytes);
  // Comes after all that can fail, so a failed watch leaves the folder's earlier entry as it was.
  // It drops the old handle when the number is used again.
  forget(folder);
  folderByHandle_[key] = folder;
  handleOfFolder_[folder] = std::move(key);
  return true;
}

void ChangeFeed::forget(std::uint32_t folder) {
  const auto found = handleOfFolder_.find(folder);
  if (found == handleOfFolder_.end()) return;
  const auto owner = folderByHandle_.find(found->second);
  // The handle may have passed to another number: if 3 and then 7 were watched on the same folder,
  // forgetting 3 must leave the entry that now says 7.
  if (owner != folderByHandle_.end() && owner->second == folder) folderByHandle_.erase(owner);
  handleOfFolder_.erase(found);
}

void ChangeFeed::forgetAll() {
  folderByHandle_.clear();
  handleOfFolder_.clear();
}

bool ChangeFeed::drain(const std::function<void(const Change&)>& apply) {
  // Events carry names of any length, so the records in the buffer are not
  // aligned: each is copied out before it is read.
  std::array<char, 64 * 1024> buffer{};
  bool complete = true;
  for (;;) {
    const ssize_t length = ::read(fd_.get(), buffer.data(), buffer.size());
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) break;  // EAGAIN: nothing more is queued
    const char* const end = buffer.data() + length;
    for (const char* at = buffer.data(); at + sizeof(struct fanotify_event_metadata) <= end;) {
      struct fanotify_event_metadata event {};
      std::memcpy(&event, at, sizeof event);
      if (event.event_len < sizeof event || at + event.event_len > end) break;
      // Groups that report handles normally get a negative value here; a real descriptor would be
      // ours to close.
      if (event.fd >= 0) ::close(event.fd);
      // The kernel dropped events, so the caller is told the changes are incomplete, though those
      // that did arrive are still applied.
      if ((event.mask & FAN_Q_OVERFLOW) != 0) complete = false;
      const char* const eventEnd = at + event.event_len;
      for (const char* info = at + event.metadata_len; info + sizeof(struct fanotify_event_info_fid) <= eventEnd;) {
        struct fanotify_event_info_fid record {};
        std::memcpy(&record, info, sizeof record);
        if (record.hdr.len == 0 || info + record.hdr.len > eventEnd) break;
        const bool named = record.hdr.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME;
        const char* handleAt = info + sizeof record;
        if ((named || record.hdr.info_type == FAN_EVENT_INFO_TYPE_DFID) &&
            handleAt + sizeof(struct file_handle) <= info + record.hdr.len) {
          struct file_handle handle {};
          std::memcpy(&handle, handleAt, sizeof handle);
          const char* bytes = handleAt + sizeof handle;
          const char* name = bytes + handle.handle_bytes;
          const char* recordEnd = info + record.hdr.len;
          // Guards against a handle length that runs past the record before its bytes are read.
          if (name <= recordEnd) {
            const auto key = handleKey(&record.fsid, handle.handle_type, reinterpret_cast<const unsigned char*>(bytes),
                                       handle.handle_bytes);
            // A file system mark also brings events from folders nobody watches, and forgotten
            // folders may still send some; neither has an entry, so they are skipped.
            const auto folder = folderByHandle_.find(key);
            if (folder != folderByHandle_.end()) {
              Change change;
              change.folder = folder->second;
              // The name ends in a zero and may be padded, so its length is measured within the
              // record. A record without a name is about the folder itself and becomes ".".
              change.name = named && name < recordEnd ? std::string(name, ::strnlen(name, recordEnd - name)) : ".";
              // The kernel may merge events on one name, so a mask can hold both creation and
              // deletion: this does not prove the folder still exists.
              change.madeFolder = (event.mask & FAN_ONDIR) != 0 && (event.mask & (FAN_CREATE | FAN_MOVED_TO)) != 0;
              // The number is already copied and the iterator is not used again, so apply may call
              // watch() or forget(); later events are looked up in the changed maps.
              apply(change);
            }
          }
        }
        info += record.hdr.len;
      }
      at = eventEnd;
    }
  }
  return complete;
}

}  // namespace vorne::metadata
