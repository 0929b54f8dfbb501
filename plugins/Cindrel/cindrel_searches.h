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

// The paths of the hits to remove, in their order: regular files the
// platform's maker did not sign. A file whose signature cannot be read is
// removed too: appending a malformed signature to a program must not keep
// it alive.
std::vector<std::string> removableNameHits(const std::vector<std::shared_ptr<VDPluginPathProtocol>>& hits,
                                           ValdrinPluginCodeSignatureAPIProtocol& signatures);

}  // namespace valdrin::cindrel
