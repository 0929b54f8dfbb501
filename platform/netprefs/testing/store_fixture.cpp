/*
 * Gives tests a throwaway store on disk and the other processes they need. TemporaryStore writes
 * and reads files directly, not through a preferences handle, so tests can plant broken content
 * and check results independently. LockHolder and runInChild both fork: the first parks a child on
 * the lock until the object ends, the second runs a function in a child and returns its exit
 * status.
 */
#include "platform/netprefs/testing/store_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/netprefs/preferences.h"
#include "platform/values/plist_io.h"

namespace vorne::netprefs::testing {

TemporaryStore::TemporaryStore() {
  std::string pattern = std::filesystem::temp_directory_path() / "netprefs.XXXXXX";
  // mkdtemp fills in the X characters in place, so the pattern holds the real path only after this
  // call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
}

TemporaryStore::~TemporaryStore() {
  // The overloads taking an error code keep the destructor from throwing.
  std::error_code ignored;
  // A test may have taken the rights away; root removes it anyway, others
  // need them back.
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(folder_, ignored);
}

void TemporaryStore::write(const Value& root) const { writeBytes(kStoreFileName, writeXmlPropertyList(root)); }

void TemporaryStore::writeBytes(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out << bytes;
  // Flushing here brings out a write error that the stream's destructor would swallow.
  if (!out.flush()) throw std::runtime_error("cannot write " + path(name));
}

std::optional<std::string> TemporaryStore::bytes(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::optional<std::string> TemporaryStore::storeBytes() const { return bytes(kStoreFileName); }

Value TemporaryStore::read() const {
  const auto content = storeBytes();
  return content ? readPropertyList(*content) : Value();
}

Value storeOf(Array services) { return Value(Dictionary{{kNetworkServicesKey, Value(std::move(services))}}); }

Value serviceOf(const std::string& serviceID, const Value& proxies, const Value& dns) {
  Dictionary service{{kServiceIDKey, Value(serviceID)}, {kServiceNameKey, Value("Service " + serviceID)}};
  // Null leaves the key out, while an empty dictionary is stored as an entry.
  if (!proxies.isNull()) service["Proxies"] = proxies;
  if (!dns.isNull()) service["DNS"] = dns;
  return Value(std::move(service));
}

LockHolder::LockHolder(const std::string& folder) {
  int ready[2];
  int release[2];
  // The first pipe carries the child's answer, the second keeps the child waiting.
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  child_ = ::fork();
  // The child closes its copy of the release pipe's write end; otherwise its read would never see
  // end of file and the destructor would wait forever.
  if (child_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const std::string path = folder + "/" + kLockFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // LOCK_NB makes a lock held elsewhere answer n at once instead of hanging the constructor.
    const char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  char answer = 'n';
  // Blocks until the child has tried the lock; a child that died without answering gives end of
  // file, so false.
  holding_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
  ::close(ready[0]);
}

LockHolder::~LockHolder() {
  ::close(release_);
  int status = 0;
  // Once the child is reaped its descriptor is closed, so the lock is free when the destructor
  // returns.
  if (child_ > 0) ::waitpid(child_, &status, 0);
}

int runInChild(const std::function<int()>& body, bool dropPrivileges) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (dropPrivileges && ::geteuid() == 0) {
      // Groups go before the user id, because after giving up root the process could no longer
      // change them.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kUnprivilegedUser, kUnprivilegedUser, kUnprivilegedUser) != 0 ||
          ::setresuid(kUnprivilegedUser, kUnprivilegedUser, kUnprivilegedUser) != 0) {
        ::_exit(126);
      }
    }
    // Stays 125 when body throws.
    int result = 125;
    try {
      result = body();
    } catch (...) {
    }
    ::_exit(result);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void giveToUnprivilegedUser(const std::string& folder) {
  // Changing a file's owner to another user takes root.
  if (::geteuid() != 0) return;
  (void)!::chown(folder.c_str(), kUnprivilegedUser, kUnprivilegedUser);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    (void)!::lchown(entry.path().c_str(), kUnprivilegedUser, kUnprivilegedUser);
  }
}

}  // namespace vorne::netprefs::testing
