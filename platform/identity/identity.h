#pragma once
// The identity services' stand-in: the machine's local identity authority,
// whose user identities are the ordinary users of the account database.
//
// An identity's unique identifier is a name-based (version 5, SHA-1) UUID of
// its uid, made in a namespace of our own, so it is the same on every call
// and every machine for the same uid. Looking an identity up by that UUID
// goes through the account database again.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/values/uuid.h"

namespace vorne::identity {

// Ordinary users are the accounts people log in with: uid 501 and up, below
// the overflow ids (65534, nobody). Root, the daemons' accounts and nobody
// are no identities of the user class.
inline constexpr uid_t kFirstOrdinaryUserID = 501;
inline constexpr uid_t kFirstOverflowUserID = 65534;

struct UserIdentity {
  UUID uuid;
  std::string posixName;
  uid_t uid = 0;
};

// The name-based UUID of a uid (its decimal text in our namespace).
UUID uuidForUserID(uid_t uid);

// The query of all identities of the user class in the local authority, in
// the account database's order; nothing when the database cannot be read
// (the query did not run).
std::optional<std::vector<UserIdentity>> queryLocalUsers();

// The user identity with this unique identifier; nothing when no ordinary
// user has it or the database cannot be read.
std::optional<UserIdentity> userIdentityWithUUID(const UUID& uuid);

}  // namespace vorne::identity
