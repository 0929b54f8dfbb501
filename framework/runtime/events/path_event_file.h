#pragma once
// What a path event records of a regular file, learned from one statx of the
// item and one open with one fstat: its dates and size, its SHA-256 (the
// run's digest table answers for a file already hashed), its MIME type read
// through the same descriptor, and whether it can carry a code signature at
// all. The entry's own calls would stat the item about thirty times and open
// it about ten. Small files are typed from the bytes the hash read.

#include <cstdint>
#include <optional>
#include <string>

#include "framework/files/path/path_protocols.h"
#include "platform/values/value.h"

namespace valdrin {

struct PathEventFileFacts {
  vorne::Date created;
  vorne::Date modified;
  std::int64_t size = 0;
  // Nothing when it could not be read (or the file is above the limit).
  std::optional<vorne::Data> sha256;
  bool tooLargeToHash = false;
  // Nothing when libmagic gave no type.
  std::optional<std::string> mimeType;
  // False only when the file certainly carries no embedded signature.
  bool mayBeSigned = true;
};

// The facts of an entry of the file API's own plain file kind whose item is
// a regular file (a link is not one), on Vorne 11 and later (older systems
// type files with a tool). Nothing for any other entry, or when the item
// changes while it is opened: the event then asks the entry itself, whose
// answers these are.
std::optional<PathEventFileFacts> pathEventFileFacts(VDPluginPathProtocol& entry, std::int64_t hashSizeLimit);

}  // namespace valdrin
