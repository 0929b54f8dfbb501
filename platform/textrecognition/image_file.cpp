/*
 * Opens an image file and decides from its metadata and first bytes whether it may go on to
 * decoding. The checks run on the one open descriptor, so a path swapped meanwhile cannot change
 * which file was checked. The caller receives that same descriptor with the size and format found.
 */
#include "platform/textrecognition/image_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/textrecognition/text_recognition_protocols.h"

namespace vorne {
namespace {

using Reason = TextRecognitionError::Reason;

bool startsWith(const unsigned char* bytes, std::size_t count, std::initializer_list<unsigned char> prefix) {
  if (count < prefix.size()) return false;
  return std::memcmp(bytes, prefix.begin(), prefix.size()) == 0;
}

}  // namespace

// `format` is written only when a signature matches; on false it keeps its old value.
bool imageFormatOfHeader(const unsigned char* bytes, std::size_t count, ImageFormat& format) {
  if (startsWith(bytes, count, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})) {
    format = ImageFormat::PNG;
  } else if (startsWith(bytes, count, {0xff, 0xd8, 0xff})) {
    // TIFF comes in two byte orders: the 16-bit number 42 is stored as 42, 0 after II and as 0, 42
    // after MM.
    format = ImageFormat::JPEG;
  } else if (startsWith(bytes, count, {'I', 'I', 42, 0}) || startsWith(bytes, count, {'M', 'M', 0, 42})) {
    // Two letters are a weak signature, so the 14 bytes of a BMP file header must be there too: a
    // file holding just "BM" is refused.
    format = ImageFormat::TIFF;
  } else if (startsWith(bytes, count, {'B', 'M'}) && count >= 14) {
    format = ImageFormat::BMP;
  } else if (startsWith(bytes, count, {'G', 'I', 'F', '8', '7', 'a'}) ||
             startsWith(bytes, count, {'G', 'I', 'F', '8', '9', 'a'})) {
    format = ImageFormat::GIF;
  } else {
    return false;
  }
  return true;
}

OpenedImageFile openImageFile(const std::string& path, std::uint64_t maximumSize) {
  open_how how{};
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the regular-file
  // check can refuse it.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  OpenedImageFile file;
  file.fd = UniqueFd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
  if (!file.fd) {
    throw TextRecognitionError(Reason::CannotOpen, "Cannot open " + path + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(file.fd.get(), &info) != 0) {
    throw TextRecognitionError(Reason::CannotOpen, "Cannot look at " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) throw TextRecognitionError(Reason::NotAnImage, path + " is not a regular file");
  file.size = static_cast<std::uint64_t>(info.st_size);
  // The limit is inclusive: a file of exactly maximumSize bytes passes.
  if (file.size > maximumSize) {
    throw TextRecognitionError(Reason::TooLarge, path + " is larger than " + std::to_string(maximumSize) +
                                                     " bytes: not recognised");
  }
  unsigned char header[16] = {};
  // pread leaves the file offset at 0, so whoever reads the descriptor next gets the image from
  // its start. An empty file gives a count of 0, matches no signature and ends as NotAnImage.
  const auto count = ::pread(file.fd.get(), header, sizeof header, 0);
  if (count < 0) {
    throw TextRecognitionError(Reason::CannotOpen, "Cannot read " + path + ": " + std::strerror(errno));
  }
  if (!imageFormatOfHeader(header, static_cast<std::size_t>(count), file.format)) {
    throw TextRecognitionError(Reason::NotAnImage, path + " is not an image in a format that is recognised");
  }
  return file;
}

}  // namespace vorne
