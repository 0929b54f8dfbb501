/*
 * Stands in for a job's executable when its path is a symbolic link: the entry keeps the link's
 * path, while size, content and digest come from one descriptor held on the link's final target.
 * Callers go through resolvingLinks, which lets resolve find, open and check the target, and which
 * keeps the plain entry when resolve gives null.
 */
#include "dsl/conditions/linked_executable.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <utility>

#include "dsl/conditions/file_bytes.h"
#include "framework/files/path/file_errors.h"

namespace valdrin::dsl {

std::shared_ptr<LinkedExecutable> LinkedExecutable::resolve(const std::string& path) {
  struct stat link {};
  // lstat looks at the link itself; stat would follow it, and the S_ISLNK test could never
  // succeed.
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return nullptr;
  // The final target, every link on the way resolved; a dangling link or a
  // loop has none.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return nullptr;
  // realpath allocated this buffer, so the text is copied before the buffer is freed.
  std::string target(resolved);
  ::free(resolved);
  vorne::UniqueFd held(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  // The type is checked on the open descriptor, not on the path, so the check, the identity below
  // and later reads all concern the same object.
  if (!held.valid() || ::fstat(held.get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  const VDFileIdentity identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return std::make_shared<LinkedExecutable>(path, std::move(target), std::move(held), identity);
}

LinkedExecutable::LinkedExecutable(const std::string& linkPath, std::string targetPath, vorne::UniqueFd target,
                                   const VDFileIdentity& identity)
    : VDPluginFile(linkPath), targetPath_(std::move(targetPath)), target_(std::move(target)), identity_(identity) {}

int LinkedExecutable::contentDescriptor() const {
  // Asking for the descriptor is what sets the mark, whether or not bytes are then read; getSize
  // uses target_ directly and so leaves the mark alone.
  examined_ = true;
  return target_.get();
}

std::int64_t LinkedExecutable::getSize() {
  struct stat info {};
  if (::fstat(target_.get(), &info) != 0) {
    throw VDPluginFileError(VDPluginFileError::notAFile, targetPath_ + " cannot be read");
  }
  return static_cast<std::int64_t>(info.st_size);
}

vorne::Data LinkedExecutable::getContent() {
  auto content = readWholeFile(*this);
  if (!content) throw VDPluginFileError(VDPluginFileError::APIError, targetPath_ + " cannot be read");
  return std::move(*content);
}

vorne::Data LinkedExecutable::getSHA256() {
  auto digest = sha256OfFile(*this);
  if (!digest) throw VDPluginFileError(VDPluginFileError::APIError, targetPath_ + " cannot be read");
  return std::move(*digest);
}

std::shared_ptr<VDPluginPathProtocol> resolvingLinks(const std::shared_ptr<VDPluginPathProtocol>& entry) {
  // Resolving a LinkedExecutable again would open a second descriptor and lose the examined mark,
  // so it is passed through, as is null.
  if (!entry || std::dynamic_pointer_cast<LinkedExecutable>(entry)) return entry;
  if (auto linked = LinkedExecutable::resolve(entry->getPath())) return linked;
  return entry;
}

}  // namespace valdrin::dsl
