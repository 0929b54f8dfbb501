/*
 * Turns the platform's answers into values the plugin can act on: a cache folder, two metadata
 * predicates and a filtered list of paths. The predicates are only built here; the caller runs
 * them and hands the name hits back for sorting. No state is kept between calls.
 */
#include "plugins/Cindrel/cindrel_searches.h"

#include <array>

#include "framework/runtime/utilities/base64.h"
#include "platform/confstr/confstr.h"
#include "platform/metadatasearch/metadata_query.h"

namespace valdrin::cindrel {

std::optional<vorne::FileURL> userCacheDirectoryFrom(const ConfstrFunction& confstr) {
  std::array<char, 1024> buffer{};
  const std::size_t length = confstr(vorne::kConfstrUserCacheDirectory, buffer.data(), buffer.size());
  // 0 is a failure; more than the buffer means the answer was cut.
  if (length < 1 || length > buffer.size()) return std::nullopt;
  // The reported length counts the terminating zero, which the path leaves out: 18 for
  // "/var/folders/0/C/" gives its 17 characters, and 1024 gives 1023.
  const std::string path(buffer.data(), length - 1);
  if (!isValidUtf8(path)) return std::nullopt;
  return vorne::FileURL::fromPath(path, true);
}

vorne::Predicate configurationPredicate(const std::string& pathPattern) {
  const std::array<vorne::Value, 2> arguments = {vorne::Value(vorne::metadata::kItemPath), vorne::Value(pathPattern)};
  return vorne::Predicate::compile("%K LIKE %@", arguments);
}

vorne::Predicate namesPredicate(const std::vector<std::string>& names) {
  std::vector<vorne::Predicate> each;
  for (const auto& name : names) {
    const std::array<vorne::Value, 2> arguments = {vorne::Value(vorne::metadata::kItemFSName), vorne::Value(name)};
    each.push_back(vorne::Predicate::compile("%K == %@", arguments));
  }
  return vorne::Predicate::orPredicate(std::move(each));
}

std::vector<std::string> removableNameHits(const std::vector<std::shared_ptr<VDPluginPathProtocol>>& hits,
                                           ValdrinPluginCodeSignatureAPIProtocol& signatures) {
  std::vector<std::string> removed;
  for (const auto& hit : hits) {
    // The two try blocks stay separate because a throw means opposite things: here it spares the
    // hit, while in the signature check it falls through to removal, as a null signature does.
    try {
      if (!hit->asFile()) continue;
    } catch (const std::exception&) {
      continue;  // not a regular file
    }
    try {
      const auto signature = signatures.getSignature(hit);
      if (signature && signature->isOrvelSigned()) continue;
    } catch (const std::exception&) {
      // No readable signature: nobody vouches for the file.
    }
    removed.push_back(hit->getPath());
  }
  return removed;
}

}  // namespace valdrin::cindrel
