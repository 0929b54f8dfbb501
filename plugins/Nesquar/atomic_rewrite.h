#pragma once
// Replacing a file's content in place without a moment in which the file is
// half written, and without losing what the file carried besides its bytes.

#include <cstdint>
#include <span>
#include <string>

namespace valdrin::nesquar {

// Writes `bytes` to a new file made exclusively in the folder of `path`
// (reached through that folder's descriptor, see files::openParent), syncs
// it, gives it the owner, group, mode, access and modification times and
// user extended attributes of the file at `path`, and renames it over that
// file; the folder is synced last. The file at `path` must be a regular file
// itself: a symbolic link (or anything else) is never written through and
// throws VDPlatformFileError (ELOOP for a link). Any failure leaves the
// original untouched and removes the new file.
void rewriteKeepingAttributes(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace valdrin::nesquar
