#pragma once
// Opening a file for recognition: checks that come before any decoding.

#include <cstdint>
#include <string>

#include "platform/posix/unique_fd.h"

namespace vorne {

enum class ImageFormat { PNG, JPEG, TIFF, BMP, GIF };

struct OpenedImageFile {
  UniqueFd fd;
  std::uint64_t size = 0;
  ImageFormat format = ImageFormat::PNG;
};

// The format told by the file's first bytes; false for anything else.
bool imageFormatOfHeader(const unsigned char* bytes, std::size_t count, ImageFormat& format);

// Opens the file read-only without following any symbolic link on its path
// (the files come from volumes others control), and refuses what is no
// regular file, larger than `maximumSize`, or no image by its first bytes.
// Throws TextRecognitionError.
OpenedImageFile openImageFile(const std::string& path, std::uint64_t maximumSize);

}  // namespace vorne
