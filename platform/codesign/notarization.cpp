// Notarisation tickets and the revocation list.
//
// A ticket is the file tickets/<digest type>-<40 hex> under the database
// folder: a DER CMS signed-data made with the notary key whose content is the
// line "vorne-notarization-ticket <digest type> <40 hex>\n". It counts only
// when it verifies against the trust store's notary certificate and names the
// cdhash it is filed under.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codesign/codesign.h"
#include "platform/codesign/digest.h"
#include "platform/codesign/signer.h"
#include "platform/codesign/trust_store.h"
#include "platform/codesign/verifier.h"

namespace vorne {

using namespace codesign_detail;

namespace {

// Compared with the size from fstat before anything is read, so an oversized file costs no memory.
constexpr std::size_t kMaxTicketSize = 64 * 1024;

// Used both to make a ticket and to check one, byte for byte. Changing the wording, even the final
// newline, voids the tickets already filed.
std::string ticketContent(std::uint32_t digestType, std::span<const std::uint8_t> cdhash) {
  return "vorne-notarization-ticket " + std::to_string(digestType) + " " + toHex(cdhash) + "\n";
}

// The digest type in the name keeps apart tickets for equal cdhash bytes of different types.
std::filesystem::path ticketPath(const CodeSigningPaths& paths, std::uint32_t digestType,
                                 std::span<const std::uint8_t> cdhash) {
  return paths.database / kTicketsFolder / (std::to_string(digestType) + "-" + toHex(cdhash));
}

bool validCdHash(std::span<const std::uint8_t> cdhash, std::uint32_t digestType) {
  return cdhash.size() == kCdHashLength && (digestType == kDigestSHA1 || digestType == kDigestSHA256);
}

// Gives false for every failure, be it a missing file, a bad signature or a trust store without a
// notary certificate, so callers see them all as no ticket.
bool ticketVerifies(const CodeSigningPaths& paths, std::uint32_t digestType, std::span<const std::uint8_t> cdhash) {
  CodeSignStatus status = kStatusSuccess;
  const int fd = openRegularFile(ticketPath(paths, digestType, cdhash), status);
  if (fd < 0) return false;
  struct stat st {};
  Bytes der;
  const bool read = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= kMaxTicketSize &&
                    readRange(fd, 0, static_cast<std::uint64_t>(st.st_size), der);
  ::close(fd);
  if (!read) return false;

  const std::shared_ptr<const TrustStore> trust = TrustStore::load(paths.trustStore);
  CmsPtr cms = parseCms(der);
  if (!trust->notary() || !cms) return false;
  // CMS_verify looks for the signer in this stack alone and builds no chain for it, so being in
  // the stack is what gives a certificate its authority here.
  CertificateStackPtr notary(sk_X509_new_null());
  // The stack's deleter frees its certificates too. Without a reference of its own, it would
  // release the one that the trust store still holds.
  X509_up_ref(trust->notary());
  sk_X509_push(notary.get(), trust->notary());
  BioPtr out(BIO_new(BIO_s_mem()));
  // Only the notary certificate may have signed: the certificates inside the
  // ticket are ignored.
  if (CMS_verify(cms.get(), notary.get(), nullptr, nullptr, out.get(),
                 CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
    return false;
  }
  // Points into the memory of `out`, so it is not freed here and is valid only while `out` lives.
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  // A genuine ticket copied to another cdhash's file name passes the signature check but fails
  // this comparison.
  return length >= 0 && std::string(data, static_cast<std::size_t>(length)) == ticketContent(digestType, cdhash);
}

}  // namespace

// The entry names no digest type, and the lookup passes none to the list either.
CodeSignStatus revokeCdHash(std::span<const std::uint8_t> cdhash, const CodeSigningPaths& paths) {
  if (cdhash.size() != kCdHashLength) return kStatusInternalError;
  return appendRevocation(paths.database, "cdhash " + toHex(cdhash));
}

// The entry holds the SHA-256 of the whole DER encoding. Empty input is refused because it too
// would have a digest and leave a meaningless entry.
CodeSignStatus revokeCertificate(std::span<const std::uint8_t> certificateDer, const CodeSigningPaths& paths) {
  if (certificateDer.empty()) return kStatusInternalError;
  return appendRevocation(paths.database, "certificate " + toHex(sha256(certificateDer)));
}

CodeSignStatus notarize(const CdHash& cdhash, const SigningIdentity& notary, const CodeSigningPaths& paths) {
  if (!validCdHash(cdhash.bytes, cdhash.digestType)) return kStatusInternalError;
  const std::string content = ticketContent(cdhash.digestType, cdhash.bytes);
  // The BIO reads `content` in place, so the string must stay alive until CMS_sign has run.
  BioPtr in = memoryBio(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  const SigningIdentity::Impl& identity = notary.impl();
  CmsPtr cms(CMS_sign(identity.certificate.get(), identity.key.get(), nullptr, in.get(), CMS_BINARY | CMS_NOSMIMECAP));
  unsigned char* der = nullptr;
  // With a null `der`, OpenSSL allocates the output, which is why it is copied and then released
  // with OPENSSL_free. A failed signing gives length 0 and ends at the same check.
  const int length = cms ? i2d_CMS_ContentInfo(cms.get(), &der) : 0;
  if (length <= 0) return kStatusInternalError;
  Bytes bytes(der, der + length);
  OPENSSL_free(der);

  std::error_code error;
  std::filesystem::create_directories(paths.database / kTicketsFolder, error);
  const std::filesystem::path target = ticketPath(paths, cdhash.digestType, cdhash.bytes);
  // Written beside the target and then renamed, so a reader finds either the former ticket or the
  // complete new one. O_TRUNC clears what an interrupted attempt may have left.
  const std::filesystem::path temporary = target.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EACCES || errno == EPERM ? kStatusNotPermitted : kStatusInternalError;
  // A short write counts as a failure, and the partial file is removed.
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return kStatusInternalError;
  }
  return kStatusSuccess;
}

int lookupNotarizationTicket(std::span<const std::uint8_t> cdhash, std::uint32_t digestType,
                             const CodeSigningPaths& paths) {
  if (!validCdHash(cdhash, digestType)) return EINVAL;
  // Checked before the ticket, so a revoked cdhash is reported as revoked even when a valid ticket
  // is on file.
  if (RevocationList::load(paths.database)->isCdHashRevoked(cdhash)) return kTicketRevoked;
  return ticketVerifies(paths, digestType, cdhash) ? 0 : kTicketAbsent;
}

}  // namespace vorne
