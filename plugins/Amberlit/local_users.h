#pragma once
// The machine's local users, through the identity services, and the
// Applications folders in their homes.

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
// The "Applications" folder of each of those homes that is one. A link is
// not taken: as root we search below these folders, and a user could point
// one anywhere.
std::vector<vorne::FileURL> userApplicationsDirectories();

}  // namespace valdrin
