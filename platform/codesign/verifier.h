#pragma once
// Reading and checking the signature of an open file.

#include <filesystem>
#include <optional>

#include "platform/codesign/codesign.h"
#include "platform/codesign/signature_blob.h"

namespace vorne {

// An ad hoc signature computed in memory (StaticCode::attachOpaqueSignature).
struct StaticCode::Detached {
  codesign_detail::SignatureBlob blob;
};

}  // namespace vorne

namespace vorne::codesign_detail {

struct LoadedSignature {
  SignatureBlob blob;
  std::uint64_t fileSize = 0;
  // Bytes found after the signature's trailer: the signature is read, but the
  // code is modified.
  std::uint64_t bytesAfterSignature = 0;
};

// Reads a whole range of an open file; false on a short read or an error.
bool readRange(int fd, std::uint64_t offset, std::uint64_t length, Bytes& out);
bool readInto(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

// The architecture name of ELF code ("x86_64", "arm64", "i386", ...), "" for anything else.
std::string architectureOf(std::span<const std::uint8_t> header);
std::string architectureOfFile(int fd);

// The signature of the file: the detached one when given, else the embedded one.
CodeSignStatus loadSignature(int fd, const StaticCode::Detached* detached, LoadedSignature& out);

// Everything validity means, cheapest first: flags, appended bytes, code size,
// CMS with its cdhash list and chain, revocation, requirement, sealed bundle
// list, then the pages. The signature must have been loaded from `fd`.
CodeSignStatus verifyLoaded(int fd, const LoadedSignature& loaded, std::uint32_t flags,
                            const Requirement* requirement, const CodeSigningPaths& paths,
                            const std::filesystem::path& bundleInfoPlist);

// Fills the signature fields of `info` (not `mainExecutable`).
void describe(const LoadedSignature& loaded, const CodeSigningPaths& paths, SigningInformation& info);

// Opens a regular file for reading without blocking on special files.
int openRegularFile(const std::filesystem::path& path, CodeSignStatus& status);

}  // namespace vorne::codesign_detail
