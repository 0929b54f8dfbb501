#pragma once
// The machine's trust settings as the verifier reads them: anchors (the maker's
// root first), the notary certificate and the revocation list.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/codesign/codesign.h"
#include "platform/codesign/openssl_types.h"

namespace vorne::codesign_detail {

inline constexpr const char* kOrvelRootFile = "orvel-root.pem";
inline constexpr const char* kAnchorsFolder = "anchors";
inline constexpr const char* kNotaryFile = "notary.pem";
inline constexpr const char* kRevocationsFile = "revocations";
inline constexpr const char* kTicketsFolder = "tickets";

class TrustStore {
 public:
  // The store of a folder as its files are now. The parsed store is kept for
  // the life of the process; a call only stats the files (file_stamp.h) and
  // reads and parses them again when a stamp changed or is too recent to
  // vouch for the bytes. Any change to the files (or to the list of anchors)
  // is seen by the next call. The store is shared between threads and never
  // changed.
  static std::shared_ptr<const TrustStore> load(const std::filesystem::path& folder);

  X509_STORE* anchors() const { return store_.get(); }
  X509* orvelRoot() const { return orvelRoot_.get(); }
  X509* notary() const { return notary_.get(); }

  // The bytes of the store's files, in a fixed order: what a cached store is
  // compared by.
  struct Contents {
    Bytes orvelRoot;
    Bytes notary;
    std::vector<std::pair<std::string, Bytes>> anchors;  // sorted by file name
    friend bool operator==(const Contents&, const Contents&) = default;
  };
  static Contents read(const std::filesystem::path& folder);
  explicit TrustStore(const Contents& contents);

 private:
  StorePtr store_;
  X509Ptr orvelRoot_;
  X509Ptr notary_;
};

// The revocation list: one entry per line, "cdhash <40 hex>" or
// "certificate <64 hex: SHA-256 of the DER>"; other lines are ignored.
class RevocationList {
 public:
  // The list of a database folder as its file is now, kept like the trust
  // store: parsed again only when the file's stamp says it may have changed.
  static std::shared_ptr<const RevocationList> load(const std::filesystem::path& database);

  explicit RevocationList(std::span<const std::uint8_t> text);
  bool isCdHashRevoked(std::span<const std::uint8_t> cdhash) const;
  bool isCertificateRevoked(X509* certificate) const;

 private:
  std::set<std::string> cdhashes_;
  std::set<std::string> certificates_;
};

std::vector<X509Ptr> readCertificates(const std::filesystem::path& pemFile);
std::vector<X509Ptr> readCertificates(std::span<const std::uint8_t> pem);

// Appends one line to the revocation list (creating folder and file).
CodeSignStatus appendRevocation(const std::filesystem::path& database, const std::string& line);

}  // namespace vorne::codesign_detail
