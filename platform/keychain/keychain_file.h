#pragma once
// One keychain file: an SQLite database of certificates.
//
//   CREATE TABLE certificates (id INTEGER PRIMARY KEY, label TEXT NOT NULL,
//     issuer BLOB NOT NULL, serial BLOB NOT NULL, subject BLOB NOT NULL,
//     sha1 BLOB NOT NULL, sha256 BLOB NOT NULL UNIQUE, der BLOB NOT NULL)
//
// The database's application id marks it as a keychain. Labels and names come
// from whoever installed the certificate (malware included): every value is a
// bound parameter and labels compare as plain text, never as patterns.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keychain/certificate_facts.h"
#include "platform/keychain/keychain_status.h"

struct sqlite3;

namespace vorne::keychain {

// Where a keychain lives decides whom its file must belong to: the system
// keychain and its folder to root, unwritable by group and others; a login
// keychain to the user the process runs as (or root), unwritable by others.
enum class KeychainPlace { System, Login };

struct CertificateFilter {
  std::optional<std::string> label;
  std::optional<vorne::Data> serial;
  std::optional<vorne::Data> issuer;
  std::optional<vorne::Data> sha256;
};

struct StoredCertificate {
  std::string label;
  vorne::Data der;
};

class KeychainFile {
 public:
  // Opens the keychain at `path`. kStatusNoSuchKeychain when no file is there
  // (and `create` is false); kStatusInvalidKeychain when it is a link, is not
  // owned as its place demands, or is no keychain. With `create` the folder
  // (its parent must exist) and the file are made: 0700/0600 for a login
  // keychain, 0755/0644 for the system keychain.
  static KeychainStatus open(const std::string& path, KeychainPlace place, bool writable, bool create,
                             std::unique_ptr<KeychainFile>& keychain);

  ~KeychainFile();
  KeychainFile(const KeychainFile&) = delete;
  KeychainFile& operator=(const KeychainFile&) = delete;

  // The matching certificates in the order they were added, at most `limit`
  // (0: all). Success with an empty list when nothing matches.
  KeychainStatus find(const CertificateFilter& filter, std::size_t limit, std::vector<StoredCertificate>& found);
  // kStatusDuplicateItem when the same certificate is already there.
  KeychainStatus add(const CertificateFacts& facts, const std::string& label);
  // Removes every match; `removed` counts them.
  KeychainStatus remove(const CertificateFilter& filter, std::size_t& removed);

 private:
  explicit KeychainFile(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace vorne::keychain
