#pragma once
// The machine's local user accounts, as the identity services know them.
// Plugins that run as root walk every user's folders from this list.

#include <string>
#include <vector>

#include "platform/identity/identity.h"
#include "platform/values/file_url.h"

namespace valdrin {

// The user identities of the local authority, each found again by its
// unique identifier; none when the query does not run.
std::vector<vorne::identity::UserIdentity> localUserIdentities();
// Their POSIX names, in the same order.
std::vector<std::string> localUserNames();
// The home folder of each local user that has one, from the account
// database.
std::vector<vorne::FileURL> userHomeDirectories();

}  // namespace valdrin
