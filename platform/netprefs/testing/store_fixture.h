#pragma once
// For tests: a network-preferences store in a private temporary folder,
// removed with everything in it when the fixture ends, and the other process
// or user a test needs (a lock held elsewhere, a writer without rights).

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/values/value.h"

namespace vorne::netprefs::testing {

class TemporaryStore {
 public:
  TemporaryStore();
  ~TemporaryStore();
  TemporaryStore(const TemporaryStore&) = delete;
  TemporaryStore& operator=(const TemporaryStore&) = delete;

  const std::string& folder() const { return folder_; }
  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  // Writes the store file as given (a property list of `root`, or raw bytes).
  void write(const Value& root) const;
  void writeBytes(const std::string& name, const std::string& bytes) const;
  // The store file's bytes; none when it is missing.
  std::optional<std::string> bytes(const std::string& name) const;
  std::optional<std::string> storeBytes() const;
  // The store read back; null when it is missing.
  Value read() const;

 private:
  std::string folder_;
};

// A store of the given services (each a dictionary with its own ServiceID).
Value storeOf(Array services);
// One service with the given protocol entries (null ones left out).
Value serviceOf(const std::string& serviceID, const Value& proxies, const Value& dns = Value());

// Another process holding the store's lock until the object ends.
class LockHolder {
 public:
  explicit LockHolder(const std::string& folder);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool holding() const { return holding_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;  // closing it lets the child end
  bool holding_ = false;
};

// The user id tests drop to for writers without rights.
inline constexpr uid_t kUnprivilegedUser = 65534;

// Runs `body` in a child process: as kUnprivilegedUser when this process is
// root, as this user otherwise. The exit status is body's result (0 to 125);
// -1 when the child did not end normally.
int runInChild(const std::function<int()>& body, bool dropPrivileges);

// Gives the folder (and everything in it) to kUnprivilegedUser when root.
void giveToUnprivilegedUser(const std::string& folder);

}  // namespace vorne::netprefs::testing
