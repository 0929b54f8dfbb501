#pragma once
// The machine's trust settings as the verifier reads them: anchors (the maker's
// root first), the notary certificate and the revocation list.

#include <filesystem>
#include <set>
#include <string>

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
  explicit TrustStore(const std::filesystem::path& folder);
  X509_STORE* anchors() const { return store_.get(); }
  X509* orvelRoot() const { return orvelRoot_.get(); }
  X509* notary() const { return notary_.get(); }

 private:
  StorePtr store_;
  X509Ptr orvelRoot_;
  X509Ptr notary_;
};

// The revocation list: one entry per line, "cdhash <40 hex>" or
// "certificate <64 hex: SHA-256 of the DER>"; other lines are ignored.
class RevocationList {
 public:
  explicit RevocationList(const std::filesystem::path& database);
  bool isCdHashRevoked(std::span<const std::uint8_t> cdhash) const;
  bool isCertificateRevoked(X509* certificate) const;

 private:
  std::set<std::string> cdhashes_;
  std::set<std::string> certificates_;
};

std::vector<X509Ptr> readCertificates(const std::filesystem::path& pemFile);

// Appends one line to the revocation list (creating folder and file).
CodeSignStatus appendRevocation(const std::filesystem::path& database, const std::string& line);

}  // namespace vorne::codesign_detail
