#include "platform/identity/identity.h"

#include <pwd.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <mutex>

namespace vorne::identity {
namespace {

// The namespace of the uid-based identifiers ("vorne identity users").
constexpr UUID::Bytes kUserIDNamespace = {0x6b, 0x1f, 0x3c, 0x52, 0x8e, 0x07, 0x4d, 0x2a,
                                          0x9c, 0x41, 0x5e, 0x93, 0x27, 0xd0, 0xb8, 0x6f};

bool isOrdinary(uid_t uid) { return uid >= kFirstOrdinaryUserID && uid < kFirstOverflowUserID; }

// The enumeration is one cursor per process: one walk at a time.
std::mutex enumerationLock;

}  // namespace

UUID uuidForUserID(uid_t uid) {
  const std::string name = std::to_string(uid);
  UUID::Bytes bytes;
  uuid_generate_sha1(bytes.data(), kUserIDNamespace.data(), name.data(), name.size());
  return UUID(bytes);
}

std::optional<std::vector<UserIdentity>> queryLocalUsers() {
  std::lock_guard<std::mutex> lock(enumerationLock);
  std::vector<UserIdentity> users;
  std::vector<char> buffer(16384);
  ::setpwent();
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == ENOENT || (error == 0 && found == nullptr)) break;
    if (error != 0) {
      ::endpwent();
      return std::nullopt;
    }
    if (isOrdinary(found->pw_uid) && found->pw_name && *found->pw_name) {
      users.push_back({uuidForUserID(found->pw_uid), found->pw_name, found->pw_uid});
    }
  }
  ::endpwent();
  return users;
}

std::optional<UserIdentity> userIdentityWithUUID(const UUID& uuid) {
  const auto users = queryLocalUsers();
  if (!users) return std::nullopt;
  for (const auto& user : *users) {
    if (user.uuid == uuid) return user;
  }
  return std::nullopt;
}

}  // namespace vorne::identity
