#pragma once
// Cindrel's look at the machine before it declares what to remove: the
// per-user cache folder, the metadata searches for the family's
// configuration files and for its seven file names, and the sorting of the
// name hits by their code signatures.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/files/path/path_protocols.h"
#include "framework/system/codesign/code_signature_protocol.h"
#include "platform/predicate/predicate.h"
#include "platform/values/file_url.h"

namespace valdrin::cindrel {

// confstr()'s shape, so the answers of the platform can be played back.
using ConfstrFunction = std::function<std::size_t(int name, char* buffer, std::size_t length)>;

// The per-user cache folder as the query answers it into a buffer of 1024
// bytes: usable when the answer's length (terminating zero included) is 1
// to 1024 and it is valid UTF-8; nothing otherwise.
std::optional<vorne::FileURL> userCacheDirectoryFrom(const ConfstrFunction& confstr);

// "%K LIKE %@" on the item's full path.
vorne::Predicate configurationPredicate(const std::string& pathPattern);
// "%K == %@" on the item's file-system name, one per name, joined by OR in
// the names' order.
vorne::Predicate namesPredicate(const std::vector<std::string>& names);

// The name hits that are removed, and those whose signature cannot be
// read: whether the platform's maker signed them is unknown, so they are
// only reported.
struct NameHits {
  std::vector<std::string> removed;
  std::vector<std::string> unknown;
};

// Sorts the hits in their order: anything but a regular file is left out,
// and so is a file signed by the platform's maker; a signature whose signing
// information cannot be read makes the file unknown; unsigned files and
// files signed by anyone else are removed.
NameHits sortNameHits(const std::vector<std::shared_ptr<VDPluginPathProtocol>>& hits,
                      ValdrinPluginCodeSignatureAPIProtocol& signatures);

}  // namespace valdrin::cindrel
