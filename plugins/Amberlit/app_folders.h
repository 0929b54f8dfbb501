#pragma once
// The suspicious application folders: a plain folder N directly inside an
// applications directory, holding at most four entries, one of them an
// application bundle N.app that is not notarised.

#include <functional>
#include <string>
#include <vector>

#include "platform/values/file_url.h"

namespace valdrin {

// Whether the application bundle at the URL is notarised; may throw (an
// answer that cannot be had counts as not notarised).
using NotarisationCheck = std::function<bool(const vorne::FileURL& bundle)>;

// The paths of the candidate folders, directory by directory in the order
// given, each in listing order. Nothing here follows a symbolic link: a
// link is neither a folder nor a bundle, and every folder is opened below
// the descriptor of its parent. Folders named as in skippedFolderNames(),
// and any entry that cannot be read, are passed over; a directory that
// cannot be listed adds nothing.
std::vector<std::string> unnotarizedAppFolders(const std::vector<vorne::FileURL>& directories,
                                               const NotarisationCheck& isNotarized);

// The local applications folder "/Applications", then the users'
// Applications folders, checked with the hub's file API. Never throws.
std::vector<std::string> unnotarizedAppFolders();

}  // namespace valdrin
