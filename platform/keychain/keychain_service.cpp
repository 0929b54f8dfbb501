/*
 * Answers dictionary queries for certificates across a list of keychain files. parseQuery() turns
 * the dictionary into a filter, searchList() gives the files in order, and each one is opened,
 * used and closed in turn. A missing keychain is skipped, while any other failure ends the call
 * with that status. Apart from the search list override, which a mutex guards, nothing is kept
 * between calls.
 */
#include "platform/keychain/keychain_service.h"

#include <unistd.h>

#include <mutex>

#include "platform/facts/accounts.h"

namespace vorne::keychain {
namespace {

std::mutex& overrideLock() {
  static std::mutex lock;
  return lock;
}

// Returns a reference to shared state, so overrideLock() must be held for as long as it is used.
std::optional<std::vector<KeychainLocation>>& searchListOverride() {
  static std::optional<std::vector<KeychainLocation>> keychains;
  return keychains;
}

struct ParsedQuery {
  CertificateFilter filter;
  bool returnReference = false;
  bool limitOne = false;
};

// The target type picks the accessor. A value of another type returns false and leaves `into`
// unset.
template <typename T>
bool read(const vorne::Value& value, std::optional<T>& into) {
  const T* typed = nullptr;
  if constexpr (std::is_same_v<T, std::string>) typed = value.asString();
  if constexpr (std::is_same_v<T, vorne::Data>) typed = value.asData();
  if (!typed) return false;
  into = *typed;
  return true;
}

// Each key must be known and carry the right type, or the whole query is refused. Ignoring a
// misspelled filter key would widen the match, and in deleteMatching() that would remove more than
// was asked for.
KeychainStatus parseQuery(const vorne::Dictionary& query, bool forSearch, ParsedQuery& parsed) {
  bool certificateClass = false;
  for (const auto& [key, value] : query) {
    bool ok = false;
    if (key == kQueryClass) {
      // Assigns both flags: `ok` judges this entry, and `certificateClass` records for the final
      // return that the required class was present.
      ok = certificateClass = value.asString() && *value.asString() == kClassCertificate;
    } else if (key == kQueryReturnReference && forSearch) {
      ok = value.asBool() != nullptr;
      if (ok) parsed.returnReference = *value.asBool();
    } else if (key == kQueryMatchLimit) {
      const std::string* limit = value.asString();
      ok = limit && (*limit == kMatchLimitAll || *limit == kMatchLimitOne);
      if (ok) parsed.limitOne = *limit == kMatchLimitOne;
    } else if (key == kAttributeLabel) {
      ok = read(value, parsed.filter.label);
    } else if (key == kAttributeSerialNumber) {
      ok = read(value, parsed.filter.serial);
    } else if (key == kAttributeIssuer) {
      ok = read(value, parsed.filter.issuer);
    } else if (key == kAttributeSHA256) {
      ok = read(value, parsed.filter.sha256);
    }
    if (!ok) return kStatusParameter;
  }
  return certificateClass ? kStatusSuccess : kStatusParameter;
}

}  // namespace

std::string loginKeychainPath(const std::string& home) { return home + "/Library/Keychains/login.keychain-db"; }

std::vector<KeychainLocation> searchList() {
  {
    // The inner block releases the lock before the account lookup below. The list is returned as a
    // copy, so callers iterate it without the lock.
    std::lock_guard guard(overrideLock());
    if (searchListOverride()) return *searchListOverride();
  }
  std::vector<KeychainLocation> keychains;
  try {
    // Uses the effective user, the same identity that the ownership check of a login keychain
    // compares with.
    if (auto account = vorne::userWithID(::geteuid()); account && !account->home.empty())
      keychains.push_back({loginKeychainPath(account->home), KeychainPlace::Login});
  } catch (const std::exception&) {
    // No readable account: only the system keychain is searched.
  }
  // Added last, so with a limit of one a match in the login keychain wins.
  keychains.push_back({kSystemKeychainPath, KeychainPlace::System});
  return keychains;
}

void setSearchListForTesting(std::optional<std::vector<KeychainLocation>> keychains) {
  std::lock_guard guard(overrideLock());
  searchListOverride() = std::move(keychains);
}

KeychainStatus copyMatching(const vorne::Dictionary& query, std::optional<vorne::Value>& result) {
  result.reset();
  ParsedQuery parsed;
  if (KeychainStatus status = parseQuery(query, true, parsed); status != kStatusSuccess) return status;
  std::vector<StoredCertificate> found;
  for (const KeychainLocation& location : searchList()) {
    std::unique_ptr<KeychainFile> keychain;
    KeychainStatus status = KeychainFile::open(location.path, location.place, false, false, keychain);
    if (status == kStatusNoSuchKeychain) continue;
    // Matches from successive keychains gather in `found`, in search order. With a limit of one
    // the loop stops at the first keychain that yields a match.
    if (status == kStatusSuccess) status = keychain->find(parsed.filter, parsed.limitOne ? 1 : 0, found);
    if (status != kStatusSuccess) return status;
    if (parsed.limitOne && !found.empty()) break;
  }
  if (found.empty()) return kStatusItemNotFound;
  // Without a request for references the status alone says that something matched, and `result`
  // stays empty.
  if (!parsed.returnReference) return kStatusSuccess;
  // The limit decides the shape, not the number of matches: one gives plain data, otherwise the
  // result is an array even for a single certificate.
  if (parsed.limitOne) {
    result = vorne::Value(found.front().der);
  } else {
    vorne::Array references;
    for (StoredCertificate& certificate : found) references.emplace_back(std::move(certificate.der));
    result = vorne::Value(std::move(references));
  }
  return kStatusSuccess;
}

// Works through the keychains one by one with no transaction across them, so removals in an
// earlier keychain stand when a later one fails.
KeychainStatus deleteMatching(const vorne::Dictionary& query) {
  ParsedQuery parsed;
  if (KeychainStatus status = parseQuery(query, false, parsed); status != kStatusSuccess) return status;
  std::size_t total = 0;
  for (const KeychainLocation& location : searchList()) {
    std::unique_ptr<KeychainFile> keychain;
    KeychainStatus status = KeychainFile::open(location.path, location.place, true, false, keychain);
    if (status == kStatusNoSuchKeychain) continue;
    // Only a keychain that holds a match is written: a read-only one without
    // matches is no failure.
    std::vector<StoredCertificate> matches;
    // One row is enough to learn whether there is anything to remove; remove() then applies the
    // filter without a limit.
    if (status == kStatusSuccess) status = keychain->find(parsed.filter, 1, matches);
    std::size_t removed = 0;
    if (status == kStatusSuccess && !matches.empty()) status = keychain->remove(parsed.filter, removed);
    if (status != kStatusSuccess) return status;
    total += removed;
  }
  return total > 0 ? kStatusSuccess : kStatusItemNotFound;
}

}  // namespace vorne::keychain
