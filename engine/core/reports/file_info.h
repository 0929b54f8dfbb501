#pragma once
// ZNKFileInfo: what an event report says about one file or folder. Every
// field is optional: absent until something set it. Entries never change
// once a report holds them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/utilities/codesig/code_signature_info.h"
#include "engine/utilities/filetypes/file_metadata.h"
#include "platform/values/file_url.h"
#include "platform/values/value.h"

namespace valdrin::engine {

struct ZNKFileInfo {
  std::optional<std::string> fileName;  // the path as sanitizedPath shows it
  std::optional<std::string> fileType;  // the type identifier
  std::optional<std::int64_t> fileSize;  // regular files only
  std::optional<std::string> fileHash;  // SHA-256, regular files that could be read
  std::optional<vorne::Date> createdTime;
  std::optional<vorne::Date> modifiedTime;
  std::optional<std::string> customDataHash;  // free-form extra data; the engine sets neither
  std::optional<std::string> customDataString;
  std::optional<std::string> bundleId;  // signing identifier
  std::optional<std::string> teamId;
  std::optional<bool> isCodeSigned;
  std::optional<bool> isCodeSignatureValid;
  std::optional<std::string> cdHash;
  std::optional<std::int64_t> cdHashType;  // 2: SHA-256, 1: SHA-1
  std::optional<vorne::Date> fileSignedTime;

  // The entry of the path, a last component that is a link described by what
  // it points to; nothing when the path cannot be examined.
  static std::shared_ptr<ZNKFileInfo> make(const vorne::FileURL& url);
  // The entry of an item already examined at `url` (the folder walk's).
  static std::shared_ptr<ZNKFileInfo> make(const vorne::FileURL& url, InspectedItem item);

  // Whether an item of this type has its code signature read: Unix
  // executables, and applications and their bundles.
  static bool carriesCodeSignature(const std::string& typeIdentifier);

  // The signature fields from a summary: both flags always; identifiers,
  // signing time and the code-directory hash (SHA-256 first, else SHA-1)
  // only for signed code and only those present.
  void setSignature(const CodeSignatureInfo& signature);

  friend bool operator==(const ZNKFileInfo&, const ZNKFileInfo&) = default;
};

}  // namespace valdrin::engine
