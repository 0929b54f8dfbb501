/*
 * Replaces a file's content by building a complete sibling file and renaming it over the original,
 * so a reader of the name finds either the old content or the new. rewriteKeepingAttributes pins
 * the parent folder and the original by descriptor, fills a TemporaryFile, copies the attributes
 * across and renames last. An error on the way is thrown by fail(), and the unwinding runs
 * TemporaryFile's destructor, which unlinks the unfinished file.
 */
#include "plugins/Nesquar/atomic_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string_view>
#include <vector>

#include "framework/files/path/descriptor.h"
#include "framework/files/path/file_errors.h"

namespace valdrin::nesquar {
namespace {

using files::UniqueFd;

// Reads errno, so call it straight after the failed call; a check with no system error of its own
// must set errno first.
[[noreturn]] void fail(const std::string& operation) { throw VDPlatformFileError(errno, operation); }

// The names of the original's extended attributes in the user namespace.
std::vector<std::string> userAttributeNames(int fd) {
  std::vector<char> names;
  // Asking for the size and reading are two calls, so the list can grow in between; the read then
  // fails with ERANGE and the loop asks again.
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return {};
      fail("Listing extended attributes");
    }
    names.resize(static_cast<std::size_t>(size));
    // A size of 0 must not reach the second call, which would then only report a length, and that
    // would be taken for bytes read.
    const ssize_t read = size == 0 ? 0 : ::flistxattr(fd, names.data(), names.size());
    if (read >= 0) {
      names.resize(static_cast<std::size_t>(read));
      break;
    }
    if (errno != ERANGE) fail("Listing extended attributes");
  }
  std::vector<std::string> user;
  // The names lie end to end, each closed by a zero byte: in "user.a\0security.b\0" the first is
  // at 0, and 6 + 1 moves on to "security.b" at 7, which is dropped.
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (std::string_view(name).starts_with("user.")) user.push_back(name);
  }
  return user;
}

// An attribute that disappears after the listing makes the read fail, and with it the whole
// rewrite.
void copyUserAttributes(int from, int to) {
  for (const auto& name : userAttributeNames(from)) {
    std::vector<char> value;
    for (;;) {
      const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
      if (size < 0) fail("Reading an extended attribute");
      value.resize(static_cast<std::size_t>(size));
      const ssize_t read = size == 0 ? 0 : ::fgetxattr(from, name.c_str(), value.data(), value.size());
      if (read >= 0) {
        value.resize(static_cast<std::size_t>(read));
        break;
      }
      if (errno != ERANGE) fail("Reading an extended attribute");
    }
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) fail("Writing an extended attribute");
  }
}

void writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("Writing the new content");
    }
    // A write may take only part of the bytes; the rest goes round again.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

std::string temporaryName(const std::string& name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  // The modulus is 36, leaving out the closing zero byte. The longest result is 1 + 200 + 4 + 12 =
  // 217 bytes, below the usual limit of 255.
  for (int i = 0; i < 12; ++i) suffix += kLetters[random() % (sizeof(kLetters) - 1)];
  // Kept short: a long name plus the suffix could pass the name limit.
  return "." + name.substr(0, 200) + ".nq-" + suffix;
}

// The new file, removed again unless the rename took it.
class TemporaryFile {
 public:
  TemporaryFile(int folder, const std::string& name) : folder_(folder) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      name_ = temporaryName(name);
      // O_EXCL guarantees that the file is newly made, never an existing one or a link; only a
      // name clash is tried again. Mode 0600 keeps the content private until the final mode is
      // set.
      fd_.reset(::openat(folder, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd_.valid() || errno != EEXIST) break;
    }
    if (!fd_.valid()) fail("Creating the new file");
  }
  ~TemporaryFile() {
    if (!renamed_) ::unlinkat(folder_, name_.c_str(), 0);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  void markRenamed() { renamed_ = true; }

 private:
  // Borrowed: the caller's descriptor must stay open until the destructor has run.
  int folder_;
  std::string name_;
  UniqueFd fd_;
  bool renamed_ = false;
};

}  // namespace

void rewriteKeepingAttributes(const std::string& path, std::span<const std::uint8_t> bytes) {
  const auto parent = files::openParent(path);
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the type is checked
  // afterwards, on the open descriptor.
  UniqueFd original(
      ::openat(parent.folder.get(), parent.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!original.valid()) fail("Opening the file");
  struct stat attributes {};
  if (::fstat(original.get(), &attributes) != 0) fail("Reading the file's attributes");
  if (!S_ISREG(attributes.st_mode)) {
    errno = EINVAL;
    fail("The file is not a regular file");
  }

  TemporaryFile replacement(parent.folder.get(), parent.name);
  writeAll(replacement.fd(), bytes);
  copyUserAttributes(original.get(), replacement.fd());
  // Owner first: a change of owner clears the set-id bits that the mode then restores.
  if (::fchown(replacement.fd(), attributes.st_uid, attributes.st_gid) != 0) fail("Setting the owner");
  if (::fchmod(replacement.fd(), attributes.st_mode & 07777) != 0) fail("Setting the permissions");
  const struct timespec times[2] = {attributes.st_atim, attributes.st_mtim};
  // Comes after the content, since a later write would move the modification time again.
  if (::futimens(replacement.fd(), times) != 0) fail("Setting the dates");
  if (::fsync(replacement.fd()) != 0) fail("Syncing the new file");

  // The name must still be the file whose attributes were copied.
  struct stat current {};
  if (::fstatat(parent.folder.get(), parent.name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) {
    fail("Reading the file's attributes");
  }
  // Inode numbers are unique only within one device, so both are compared. The original is still
  // open, so its number cannot have passed to another file.
  if (current.st_dev != attributes.st_dev || current.st_ino != attributes.st_ino) {
    errno = ESTALE;
    fail("The file was replaced meanwhile");
  }
  if (::renameat(parent.folder.get(), replacement.name().c_str(), parent.folder.get(), parent.name.c_str()) != 0) {
    fail("Replacing the file");
  }
  // The temporary name is gone now, so the destructor must not unlink it.
  replacement.markRenamed();
  ::fsync(parent.folder.get());
}

}  // namespace valdrin::nesquar
