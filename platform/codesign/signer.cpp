/*
 * Builds a code signature and puts it into a file. signCode cuts off an earlier signature,
 * buildSignatureBlob hashes the remaining code into a SHA-1 and a SHA-256 directory, and with an
 * identity signDirectories adds a CMS signature. The directories must be serialized before that
 * step, because the CMS covers their exact bytes. The result is written to a temporary file and
 * renamed over the target, so a failure before the rename leaves the target as it was.
 */
#include "platform/codesign/signer.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codesign/cdhash_attribute.h"
#include "platform/codesign/digest.h"
#include "platform/codesign/trust_store.h"
#include "platform/codesign/verifier.h"

namespace vorne {

using namespace codesign_detail;

namespace {

// Reports the oldest queued error and then empties the queue, so that a later failure does not
// show a stale one. With an empty queue the default text stays.
std::string opensslError() {
  char text[256] = "unknown OpenSSL error";
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

void setDiagnostic(std::string* diagnostic, const std::string& text) {
  if (diagnostic) *diagnostic = text;
}

// Both directories come from the same options through this function, so they differ only in hash
// type and hashes, as SignatureBlob::parse requires. A component that is not given leaves its hash
// absent, which is different from the hash of empty bytes.
CodeDirectory directoryFor(std::uint32_t hashType, std::span<const std::uint8_t> code, const SigningOptions& options,
                           const std::string& architecture) {
  CodeDirectory cd;
  cd.hashType = hashType;
  cd.flags = options.identity ? 0 : kCodeDirectoryAdhoc;
  cd.codeLimit = code.size();
  cd.platformIdentifier = options.platformIdentifier;
  cd.identifier = options.identifier;
  cd.teamIdentifier = options.teamIdentifier;
  cd.architecture = architecture;
  if (options.infoPlist) cd.infoPlistHash = digest(hashType, *options.infoPlist);
  if (options.entitlements) cd.entitlementsHash = digest(hashType, *options.entitlements);
  if (options.requirements) cd.requirementsHash = digest(hashType, *options.requirements);
  cd.pageHashes = pageHashes(hashType, code, cd.pageSize);
  return cd;
}

// A detached CMS over the SHA-256 directory whose signed attributes hold
// every directory's cdhash (cdhash_attribute.h) and the signing time.
CodeSignStatus signDirectory(const SigningIdentity::Impl& identity, const Bytes& directory,
                             const std::vector<SignedCdHash>& cdhashes, Bytes& out, std::string* diagnostic) {
  // Detached leaves the directory bytes out of the CMS, and binary keeps OpenSSL from translating
  // line endings in them, which would change what is signed.
  constexpr unsigned kFlags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
  // Partial, so that the attribute is in place before the signer signs.
  CmsPtr cms(CMS_sign(nullptr, nullptr, identity.chain.get(), nullptr, kFlags | CMS_PARTIAL));
  CMS_SignerInfo* signer =
      cms ? CMS_add1_signer(cms.get(), identity.certificate.get(), identity.key.get(), EVP_sha256(),
                            kFlags | CMS_PARTIAL)
          : nullptr;
  BioPtr content = memoryBio(directory);
  // The order matters: CMS_final computes the signature, so the cdhash attribute has to be added
  // before it.
  if (!signer || !addCdHashesAttribute(signer, cdhashes) || CMS_final(cms.get(), content.get(), nullptr, kFlags) != 1) {
    setDiagnostic(diagnostic, "CMS signing failed: " + opensslError());
    return kStatusInternalError;
  }
  unsigned char* der = nullptr;
  // Given a null pointer, OpenSSL allocates the output itself. The bytes are copied to `out` and
  // the buffer goes back through OPENSSL_free.
  const int length = i2d_CMS_ContentInfo(cms.get(), &der);
  if (length <= 0) return kStatusInternalError;
  out.assign(der, der + length);
  OPENSSL_free(der);
  return kStatusSuccess;
}

// Applies the limits of a directory's strings before anything is hashed: 1024 bytes pass, while
// 1025, an empty name or an embedded NUL do not.
bool validName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxNameLength && name.find('\0') == std::string::npos;
}

// A write may take only part of the bytes: if 4 of 10 are written, the next call starts at offset
// 4 with 6 left. An interrupted call is repeated, and a result of 0 counts as failure so that the
// loop cannot spin.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Returns null on failure, with the reason in `diagnostic` when one is given. An empty `chainFile`
// means no intermediates, but a named chain file that yields no certificate is an error.
std::shared_ptr<SigningIdentity> SigningIdentity::fromPemFiles(const std::filesystem::path& keyFile,
                                                              const std::filesystem::path& certificateFile,
                                                              const std::filesystem::path& chainFile,
                                                              std::string* diagnostic) {
  auto impl = std::make_shared<Impl>();
  BioPtr keyBio(BIO_new_file(keyFile.c_str(), "r"));
  if (keyBio) impl->key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!impl->key) {
    setDiagnostic(diagnostic, "cannot read the private key " + keyFile.string());
    return nullptr;
  }
  std::vector<X509Ptr> certificates = readCertificates(certificateFile);
  if (certificates.empty()) {
    setDiagnostic(diagnostic, "cannot read the certificate " + certificateFile.string());
    return nullptr;
  }
  // The signer's certificate must come first in its file, as later ones there are ignored.
  // Intermediates belong in the chain file.
  impl->certificate = std::move(certificates.front());
  if (X509_check_private_key(impl->certificate.get(), impl->key.get()) != 1) {
    setDiagnostic(diagnostic, "the private key does not belong to the certificate " + certificateFile.string());
    return nullptr;
  }
  impl->chain.reset(sk_X509_new_null());
  if (!chainFile.empty()) {
    std::vector<X509Ptr> chain = readCertificates(chainFile);
    if (chain.empty()) {
      setDiagnostic(diagnostic, "cannot read the chain " + chainFile.string());
      return nullptr;
    }
    // The stack stores the bare pointer without taking a reference, so release() must give up
    // ownership here or the certificate would be freed while the stack still holds it.
    for (X509Ptr& certificate : chain) sk_X509_push(impl->chain.get(), certificate.release());
  }
  return std::make_shared<SigningIdentity>(std::move(impl));
}

namespace codesign_detail {

// Needs the serialized directories in place, since their bytes and cdhashes are what gets signed.
// Changing a directory afterwards invalidates the CMS. On failure the blob keeps the CMS slot it
// had.
CodeSignStatus signDirectories(const SigningIdentity::Impl& identity, SignatureBlob& blob, std::string* diagnostic) {
  if (!blob.codeDirectorySHA256) return kStatusInternalError;
  Bytes cms;
  if (CodeSignStatus status = signDirectory(identity, *blob.codeDirectorySHA256, cdhashesOf(blob), cms, diagnostic);
      status != kStatusSuccess) {
    return status;
  }
  blob.cms = std::move(cms);
  return kStatusSuccess;
}

// Checks names and sizes before the costly hashing. The total size is checked only after
// `blobBytes` is assigned, so callers must go by the status and not by whether the output is
// empty.
CodeSignStatus buildSignatureBlob(std::span<const std::uint8_t> code, const SigningOptions& options,
                                  const std::string& architecture, Bytes& blobBytes, std::string* diagnostic) {
  if (!validName(options.identifier) || (options.teamIdentifier && !validName(*options.teamIdentifier))) {
    setDiagnostic(diagnostic, "the identifier and team must be non-empty names of at most 1024 bytes");
    return kStatusInternalError;
  }
  if (code.size() > kMaxCodeSize) {
    setDiagnostic(diagnostic, "the code is larger than the 1 GiB the verifier checks");
    return kStatusSignatureMalformed;
  }
  for (const auto* component : {&options.infoPlist, &options.entitlements, &options.requirements}) {
    if (*component && (*component)->size() > kMaxComponentSize) {
      setDiagnostic(diagnostic, "an embedded component is larger than 4 MiB");
      return kStatusInternalError;
    }
  }
  SignatureBlob blob;
  blob.codeDirectorySHA1 = directoryFor(1, code, options, architecture).serialize();
  blob.codeDirectorySHA256 = directoryFor(2, code, options, architecture).serialize();
  blob.infoPlist = options.infoPlist;
  blob.entitlements = options.entitlements;
  blob.requirements = options.requirements;
  // Without an identity the blob gets no CMS slot, which agrees with the ad-hoc flag directoryFor
  // sets in that case.
  if (options.identity) {
    if (CodeSignStatus status = signDirectories(options.identity->impl(), blob, diagnostic); status != kStatusSuccess) {
      return status;
    }
  }
  blobBytes = blob.serialize();
  // The limits above do not bound the CMS, so the sum is checked as well. At the largest code size
  // there are 262144 pages, and their SHA-1 hashes alone take 5 MiB.
  if (blobBytes.size() > kMaxBlobSize) {
    setDiagnostic(diagnostic, "the signature would be larger than 64 MiB");
    return kStatusInternalError;
  }
  return kStatusSuccess;
}

}  // namespace codesign_detail

// Signs a plain file or the main executable of a bundle. StaticCode::create first resolves which
// file that is and refuses anything that is neither a regular file nor a usable bundle.
CodeSignStatus signCode(const std::filesystem::path& path, const SigningOptions& givenOptions, std::string* diagnostic) {
  std::shared_ptr<StaticCode> code;
  // Trust paths do not matter for signing.
  CodeSignStatus status = StaticCode::create(path, "", code, CodeSigningPaths{});
  if (status != kStatusSuccess) {
    setDiagnostic(diagnostic, path.string() + ": " + securityErrorMessage(status).value_or("cannot open"));
    return status;
  }
  // Works on a copy, because for a bundle the information list is replaced below, even when the
  // caller gave one.
  SigningOptions options = givenOptions;
  std::error_code error;
  const bool bundle = std::filesystem::is_directory(path, error);
  if (bundle) {
    // A bundle's sealed information list is its own Info.plist.
    Bytes plist;
    const std::filesystem::path infoPlist = path / "Contents" / "Info.plist";
    const int plistFd = openRegularFile(infoPlist, status);
    if (plistFd < 0) return kStatusBadBundle;
    struct stat st {};
    const bool read = ::fstat(plistFd, &st) == 0 && readRange(plistFd, 0, static_cast<std::uint64_t>(st.st_size), plist);
    ::close(plistFd);
    if (!read) return kStatusBadBundle;
    options.infoPlist = std::move(plist);
  }

  // Rename over the real file, not over a symlink that names it.
  const std::filesystem::path target = std::filesystem::canonical(code->mainExecutable(), error);
  if (error) return kStatusNoSuchPath;
  const int fd = openRegularFile(target, status);
  if (fd < 0) return status;
  struct stat st {};
  Bytes content;
  // Read whole only when what it can hold fits a signature.
  const bool read = ::fstat(fd, &st) == 0 &&
                    static_cast<std::uint64_t>(st.st_size) <= kMaxCodeSize + kMaxBlobSize + kTrailerSize &&
                    readRange(fd, 0, static_cast<std::uint64_t>(st.st_size), content);
  const std::string architecture = architectureOfFile(fd);
  ::close(fd);
  // Tested only after the descriptor is closed, so that success and failure share one close.
  if (!read) {
    setDiagnostic(diagnostic, "cannot read " + target.string() + " (or it is larger than a signature may cover)");
    return kStatusInternalError;
  }

  // Re-signing replaces the earlier signature; a broken one is refused rather
  // than signed over, since its code limit is unknown.
  std::uint64_t codeLimit = content.size();
  // A file shorter than 16 bytes cannot hold a trailer and is signed whole. For a file of 1000
  // bytes with a 100-byte blob, the code limit becomes 1000 - 16 - 100 = 884.
  if (content.size() >= kTrailerSize) {
    EmbeddedLocation location;
    status = locateEmbeddedSignature(content.size(), std::span(content).last(kTrailerSize), location);
    if (status == kStatusSuccess) {
      codeLimit = location.codeLimit;
    } else if (status != kStatusUnsigned) {
      setDiagnostic(diagnostic, target.string() + ": the existing signature is malformed");
      return status;
    }
  }
  // Drops the old blob and trailer, so signing again covers the same code bytes and signatures do
  // not pile up.
  content.resize(codeLimit);

  Bytes blob;
  if ((status = buildSignatureBlob(content, options, architecture, blob, diagnostic)) != kStatusSuccess) return status;

  // The temporary file sits in the target's own directory, because rename replaces a file
  // atomically only within one file system. mkstemp writes the final name into this string, which
  // the rename and unlink below use.
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".signXXXXXX")).string();
  const int out = ::mkstemp(temporary.data());
  if (out < 0) {
    setDiagnostic(diagnostic, "cannot create a temporary file beside " + target.string());
    return errno == EACCES ? kStatusNotPermitted : kStatusInternalError;
  }
  const Bytes trailer = makeTrailer(blob.size());
  // The trailer goes last, since it is looked for at the end of the file. mkstemp creates the file
  // with mode 0600, so the original mode is restored, after the writes because writing can clear
  // set-user-ID bits. fsync comes before the rename so that a crash does not leave the target's
  // name on incomplete data.
  const bool written = writeAll(out, content) && writeAll(out, blob) && writeAll(out, trailer) &&
                       ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
  ::close(out);
  // The rename is tried only when the steps above succeeded. On either failure the temporary file
  // is removed.
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    setDiagnostic(diagnostic, "cannot write " + target.string());
    return kStatusInternalError;
  }
  return kStatusSuccess;
}

}  // namespace vorne
