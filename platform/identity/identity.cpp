/*
 * Presents the ordinary accounts of the password database as identities whose UUID is computed
 * from the uid. The hash cannot be turned back into a uid, so a lookup by UUID lists the users and
 * compares each one.
 */
#include "platform/identity/identity.h"

#include <uuid/uuid.h>

#include "platform/facts/accounts.h"
#include "platform/facts/facts_error.h"

namespace vorne::identity {
namespace {

// The namespace of the uid-based identifiers ("vorne identity users").
constexpr UUID::Bytes kUserIDNamespace = {0x6b, 0x1f, 0x3c, 0x52, 0x8e, 0x07, 0x4d, 0x2a,
                                          0x9c, 0x41, 0x5e, 0x93, 0x27, 0xd0, 0xb8, 0x6f};

// 501 and 65533 are ordinary; 500 and 65534 are not.
bool isOrdinary(uid_t uid) { return uid >= kFirstOrdinaryUserID && uid < kFirstOverflowUserID; }

}  // namespace

UUID uuidForUserID(uid_t uid) {
  const std::string name = std::to_string(uid);
  UUID::Bytes bytes;
  // For uid 501 the hashed name is the three characters "501", without a terminating zero.
  // Changing this text or the namespace would change the identifiers.
  uuid_generate_sha1(bytes.data(), kUserIDNamespace.data(), name.data(), name.size());
  return UUID(bytes);
}

std::optional<std::vector<UserIdentity>> queryLocalUsers() {
  std::vector<UserAccount> accounts;
  try {
    accounts = allUserAccounts();
  } catch (const FactsError&) {
    // No value means the database could not be read; an empty list means it holds no ordinary
    // user.
    return std::nullopt;
  }
  std::vector<UserIdentity> users;
  for (const auto& account : accounts) {
    if (isOrdinary(account.uid) && !account.name.empty()) {
      users.push_back({uuidForUserID(account.uid), account.name, account.uid});
    }
  }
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
