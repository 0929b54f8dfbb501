/*
 * Turns a path, or an item already examined, into one report entry. The URL form inspects the
 * path, following a final link, and passes the result to the other form, which copies the
 * metadata, hashes regular files and reads a signature only for types that carry one.
 */
#include "engine/core/reports/file_info.h"

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/hashes/hashes.h"
#include "platform/metadatasearch/content_type.h"

namespace valdrin::engine {
namespace {

constexpr const char* kUnixExecutableType = "public.unix-executable";
constexpr const char* kApplicationType = "com.orvel.application";

constexpr std::int64_t kCdHashTypeSHA256 = 2;
constexpr std::int64_t kCdHashTypeSHA1 = 1;

}  // namespace

std::shared_ptr<ZNKFileInfo> ZNKFileInfo::make(const vorne::FileURL& url) {
  auto item = inspectItemFollowingLink(url.path());
  if (!item) {
    debugLog("Unable to create ZNKFileInfo from URL " + url.text());
    return nullptr;
  }
  return make(url, std::move(*item));
}

std::shared_ptr<ZNKFileInfo> ZNKFileInfo::make(const vorne::FileURL& url, InspectedItem item) {
  auto info = std::make_shared<ZNKFileInfo>();
  const ItemMetadata& metadata = item.metadata;
  info->fileName = sanitizedPath(url);
  info->createdTime = metadata.created;
  info->modifiedTime = metadata.modified;
  info->fileType = metadata.typeIdentifier;
  if (metadata.isRegularFile()) {
    info->fileSize = metadata.size;
    // Hashes through the descriptor of the inspection, so the hash belongs to the examined item
    // even if the path is replaced meanwhile. Without a descriptor the size stays and the hash is
    // absent.
    if (item.readable) info->fileHash = sha256HexOfOpenFile(item.readable.get());
  }
  // Closed early, as the signature is read by URL and does not need it.
  item.readable.reset();
  if (carriesCodeSignature(metadata.typeIdentifier)) info->setSignature(CodeSignatureInfo(url));
  return info;
}

bool ZNKFileInfo::carriesCodeSignature(const std::string& typeIdentifier) {
  return typeIdentifier == kUnixExecutableType || vorne::metadata::contentTypeConformsTo(typeIdentifier, kApplicationType);
}

void ZNKFileInfo::setSignature(const CodeSignatureInfo& signature) {
  isCodeSigned = signature.isSigned;
  isCodeSignatureValid = signature.signatureValid;
  // Unsigned code keeps just the two flags, even when the summary holds a team or hash.
  if (!signature.isSigned) return;
  if (signature.teamIdentifier) teamId = signature.teamIdentifier;
  if (signature.bundleIdentifier) bundleId = signature.bundleIdentifier;
  if (signature.signedDate) fileSignedTime = signature.signedDate;
  if (signature.codeDirectoryHashSHA256) {
    cdHash = signature.codeDirectoryHashSHA256;
    cdHashType = kCdHashTypeSHA256;
  } else if (signature.codeDirectoryHashSHA1) {
    cdHash = signature.codeDirectoryHashSHA1;
    cdHashType = kCdHashTypeSHA1;
  }
}

}  // namespace valdrin::engine
