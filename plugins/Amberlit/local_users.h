#pragma once
// The Applications folders in the homes of the machine's local users
// (plugins/frame/local_users.h).

#include <string>
#include <vector>

#include "platform/values/file_url.h"
#include "plugins/frame/local_users.h"

namespace valdrin {

// The "Applications" folder of each of those homes that is one. A link is
// not taken: as root we search below these folders, and a user could point
// one anywhere.
std::vector<vorne::FileURL> userApplicationsDirectories();

}  // namespace valdrin
