/*
 * Reads a single folder, without descending, and hands out the URL of one entry per call.
 * initWithURL opens the stream and gives it to the object, next() advances it until an entry
 * qualifies, and the destructor closes it.
 */
#include "framework/files/path/dirent_enumerator.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace valdrin {
namespace {

// Character and block devices fall through to DT_UNKNOWN, which next() then skips.
unsigned char typeFromMode(mode_t mode) {
  if (S_ISFIFO(mode)) return DT_FIFO;
  if (S_ISDIR(mode)) return DT_DIR;
  if (S_ISREG(mode)) return DT_REG;
  if (S_ISLNK(mode)) return DT_LNK;
  if (S_ISSOCK(mode)) return DT_SOCK;
  return DT_UNKNOWN;
}

}  // namespace

std::unique_ptr<DirentEnumerator> DirentEnumerator::initWithURL(const vorne::FileURL& url) {
  DIR* stream = ::opendir(url.path().c_str());
  if (stream == nullptr) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<DirentEnumerator>(new DirentEnumerator(url, stream));
}

DirentEnumerator::~DirentEnumerator() {
  if (stream_ != nullptr) ::closedir(stream_);
}

std::optional<vorne::FileURL> DirentEnumerator::next() {
  while ((current_ = ::readdir(stream_)) != nullptr) {
    const std::string name = current_->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = current_->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      // Looked up relative to the open folder, so a renamed folder does not matter; an entry that
      // vanished since readdir is passed over.
      if (::fstatat(::dirfd(stream_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = typeFromMode(info.st_mode);
    }
    if (type != DT_FIFO && type != DT_DIR && type != DT_REG && type != DT_LNK && type != DT_SOCK) continue;
    return url_.appendingPathComponent(name);
  }
  return std::nullopt;
}

}  // namespace valdrin
