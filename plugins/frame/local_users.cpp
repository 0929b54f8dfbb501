/*
 * Turns the machine's local accounts into identities, then names, then home folders, each function
 * building on the one before. Entries that cannot be resolved are dropped at their step, so a list
 * can be shorter than the account query's, and is empty when that query fails.
 */
#include "plugins/frame/local_users.h"

#include <exception>
#include <optional>
#include <utility>

#include "platform/facts/accounts.h"

namespace valdrin {

std::vector<vorne::identity::UserIdentity> localUserIdentities() {
  std::vector<vorne::identity::UserIdentity> identities;
  const auto found = vorne::identity::queryLocalUsers();
  if (!found) return identities;
  for (const auto& result : *found) {
    // Through the canonical text, as the identity is named to the
    // higher-level lookup.
    const auto uuid = vorne::UUID::parse(result.uuid.text());
    if (!uuid) continue;
    if (auto identity = vorne::identity::userIdentityWithUUID(*uuid)) identities.push_back(std::move(*identity));
  }
  return identities;
}

std::vector<std::string> localUserNames() {
  std::vector<std::string> names;
  for (const auto& identity : localUserIdentities()) names.push_back(identity.posixName);
  return names;
}

std::vector<vorne::FileURL> userHomeDirectories() {
  std::vector<vorne::FileURL> homes;
  for (const auto& name : localUserNames()) {
    std::optional<std::string> home;
    try {
      home = vorne::homeFolderOf(name);
    } catch (const std::exception&) {
      continue;
    }
    // A missing home, an empty one and a failed lookup all just leave this user out; the other
    // users still count.
    if (!home || home->empty()) continue;
    if (auto url = vorne::FileURL::fromPath(*home, true)) homes.push_back(std::move(*url));
  }
  return homes;
}

}  // namespace valdrin
