#pragma once
// The platform's volume services as plugins use them: the file manager's
// list of mounted volumes with their resource values, the disk-arbitration
// session that names the disk behind a volume, and the disk-image service
// that names the image file attached as a disk.

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/values/file_url.h"

namespace vorne {

// A resource value the platform cannot give is missing (nullopt), which is
// not the same as false.
struct VolumeResourceValues {
  std::string volumeName;
  std::optional<bool> isReadOnly;
  std::optional<bool> isRemovable;
  std::optional<bool> isEjectable;
};

// A volume's resource values could not be read (errno as code).
class VolumeError : public valdrin::Error {
 public:
  VolumeError(int code, const std::string& text) : valdrin::Error("NSCocoaErrorDomain", code, text) {}
};

class MountedVolumesProtocol {
 public:
  virtual ~MountedVolumesProtocol() = default;
  // Every mounted volume as a directory URL, in mount order; nothing when the
  // mount table cannot be read.
  virtual std::optional<std::vector<FileURL>> mountedVolumeURLs() = 0;
  // Throws VolumeError when the volume is not mounted or a value that exists
  // cannot be read.
  virtual VolumeResourceValues resourceValues(const FileURL& volume) = 0;
};

class DiskArbitrationSessionProtocol {
 public:
  virtual ~DiskArbitrationSessionProtocol() = default;
  // The kernel (BSD) name of the disk or partition mounted at the volume;
  // nothing when no block device lies behind it.
  virtual std::optional<std::string> bsdNameForVolume(const FileURL& volume) = 0;
};

class DiskImagesProtocol {
 public:
  virtual ~DiskImagesProtocol() = default;
  // The image file attached as the named disk (or the disk of the named
  // partition); nothing when that disk is no attached image.
  virtual std::optional<FileURL> imageURLForDevice(const std::string& bsdName) = 0;
};

}  // namespace vorne
