#include "platform/codesign/verifier.h"

#include <errno.h>
#include <sched.h>
#include <fcntl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/codesign/cdhash_attribute.h"
#include "platform/codesign/digest.h"
#include "platform/codesign/trust_store.h"

namespace vorne::codesign_detail {
namespace {

constexpr std::size_t kElfHeaderSize = 20;

// The certificates of a detached CMS signature, checked: the signature over
// the code directory, one signer with the code-signing key usage, and a chain
// to an anchor of the trust store.
struct CmsCheck {
  CodeSignStatus status = kStatusSuccess;
  std::vector<X509Ptr> chain;  // leaf first, anchor last
  bool anchoredAtOrvel = false;
};

X509Ptr retained(X509* certificate) {
  X509_up_ref(certificate);
  return X509Ptr(certificate);
}

// `cdhashes` are those of the blob's directories (cdhashesOf), computed once
// by the caller.
CmsCheck checkCms(const SignatureBlob& blob, const std::vector<SignedCdHash>& cdhashes, const TrustStore& trust) {
  CmsCheck check;
  CmsPtr cms = parseCms(*blob.cms);
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1) {
    check.status = kStatusSignatureMalformed;
    return check;
  }
  BioPtr content = memoryBio(*blob.codeDirectorySHA256);
  if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    check.status = kStatusSignatureInvalid;
    return check;
  }
  // The signed list must name exactly the directories the blob holds, so
  // that none can be removed or exchanged under the signature.
  STACK_OF(CMS_SignerInfo)* signerInfos = CMS_get0_SignerInfos(cms.get());
  std::vector<SignedCdHash> signedCdHashes;
  if (!signerInfos || sk_CMS_SignerInfo_num(signerInfos) != 1 ||
      !readCdHashesAttribute(sk_CMS_SignerInfo_value(signerInfos, 0), signedCdHashes) ||
      signedCdHashes != cdhashes) {
    check.status = kStatusSignatureInvalid;
    return check;
  }
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  const int signerCount = signers ? sk_X509_num(signers) : 0;
  X509* signer = signerCount == 1 ? sk_X509_value(signers, 0) : nullptr;
  X509Ptr leaf = signer ? retained(signer) : nullptr;
  sk_X509_free(signers);
  if (!leaf) {
    check.status = kStatusSignatureInvalid;
    return check;
  }
  CertificateStackPtr certificates(CMS_get1_certs(cms.get()));
  StoreContextPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), trust.anchors(), leaf.get(), certificates.get()) != 1) {
    check.status = kStatusInternalError;
    return check;
  }
  const bool codeSigningKey = (X509_get_extended_key_usage(leaf.get()) & XKU_CODE_SIGN) != 0;
  if (X509_verify_cert(context.get()) != 1 || !codeSigningKey) {
    check.status = kStatusUntrustedChain;
    return check;
  }
  CertificateStackPtr chain(X509_STORE_CTX_get1_chain(context.get()));
  for (int i = 0; i < sk_X509_num(chain.get()); ++i) check.chain.push_back(retained(sk_X509_value(chain.get(), i)));
  check.anchoredAtOrvel =
      trust.orvelRoot() != nullptr && !check.chain.empty() && X509_cmp(check.chain.back().get(), trust.orvelRoot()) == 0;
  return check;
}

// The chain as the signature carries it, for display when it does not verify
// to an anchor: the certificate the signer info names, then each issuer found
// among the carried certificates. The signer is looked up by its identifier
// rather than through the verified-signer list, which stays empty on a
// signature that was only parsed.
std::vector<X509Ptr> carriedChain(CMS_ContentInfo* cms) {
  std::vector<X509Ptr> chain;
  CertificateStackPtr certificates(CMS_get1_certs(cms));
  STACK_OF(CMS_SignerInfo)* signerInfos = CMS_get0_SignerInfos(cms);
  if (!certificates || !signerInfos || sk_CMS_SignerInfo_num(signerInfos) < 1) return chain;
  CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(signerInfos, 0);
  const int count = sk_X509_num(certificates.get());
  for (int i = 0; i < count; ++i) {
    X509* candidate = sk_X509_value(certificates.get(), i);
    if (CMS_SignerInfo_cert_cmp(signerInfo, candidate) == 0) {
      chain.push_back(retained(candidate));
      break;
    }
  }
  // Bounded by the number of carried certificates, so a loop of issuers ends.
  while (!chain.empty() && chain.size() < static_cast<std::size_t>(count)) {
    X509* current = chain.back().get();
    if (X509_check_issued(current, current) == X509_V_OK) break;
    X509* issuer = nullptr;
    for (int i = 0; i < count && !issuer; ++i) {
      X509* candidate = sk_X509_value(certificates.get(), i);
      if (X509_cmp(candidate, current) != 0 && X509_check_issued(candidate, current) == X509_V_OK) issuer = candidate;
    }
    if (!issuer) break;
    chain.push_back(retained(issuer));
  }
  return chain;
}

std::optional<Date> signingTimeOf(CMS_ContentInfo* cms) {
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  if (!infos || sk_CMS_SignerInfo_num(infos) < 1) return std::nullopt;
  CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, 0);
  const int index = CMS_signed_get_attr_by_NID(info, NID_pkcs9_signingTime, -1);
  if (index < 0) return std::nullopt;
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(info, index), 0);
  if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) return std::nullopt;
  std::tm tm{};
  if (ASN1_TIME_to_tm(value->value.utctime, &tm) != 1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

enum class PagesCheck { kMatch, kMismatch, kFailed };

// The CPUs this process may run on (at most 8): a process pinned to one CPU
// gains nothing from helper threads and pays for switching between them.
std::uint64_t usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int allowed = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<std::uint64_t>(std::clamp(allowed, 1, 8));
}

// Rehashes every page of the code under every directory given. The code is read in
// slices, each by the thread that hashes it into a buffer of its own, so
// reading runs in parallel with hashing, no buffer the size of the code is
// made, and each page is hashed under all digest types while it is in cache.
// Under one directory a large program costs about one plain hash of it.
PagesCheck codePagesMatch(int fd, std::uint64_t codeLimit, const std::vector<const CodeDirectory*>& directories) {
  constexpr std::size_t kPagesPerSlice = 64;
  const std::uint32_t pageSize = directories.front()->pageSize;
  if (pageSize == 0 || pageSize > kPageSize) return PagesCheck::kMismatch;
  const std::uint64_t pages = codeLimit / pageSize + (codeLimit % pageSize != 0 ? 1 : 0);
  for (const CodeDirectory* d : directories) {
    if (d->pageSize != pageSize || d->pageHashes.size() != pages) return PagesCheck::kMismatch;
  }
  const std::uint64_t slices = (pages + kPagesPerSlice - 1) / kPagesPerSlice;
  const std::uint64_t cores = usableCpus();
  const auto threads = static_cast<std::size_t>(std::min(slices, cores));

  std::atomic<std::uint64_t> next{0};
  std::atomic<PagesCheck> outcome{PagesCheck::kMatch};
  auto settle = [&](PagesCheck result) {
    PagesCheck expected = PagesCheck::kMatch;
    outcome.compare_exchange_strong(expected, result);
  };
  auto work = [&] {
    try {
      std::vector<std::unique_ptr<PageHasher>> hashers;
      for (const CodeDirectory* d : directories) hashers.push_back(std::make_unique<PageHasher>(d->hashType));
      // Kept by the thread: a fresh buffer this large is mapped and zeroed by
      // the kernel on every check.
      thread_local std::vector<std::uint8_t> buffer;
      if (buffer.size() < kPagesPerSlice * pageSize) buffer.resize(kPagesPerSlice * pageSize);
      for (std::uint64_t slice = next++; slice < slices && outcome == PagesCheck::kMatch; slice = next++) {
        const std::uint64_t firstPage = slice * kPagesPerSlice;
        const std::uint64_t offset = firstPage * pageSize;
        const std::span<std::uint8_t> bytes(buffer.data(),
                                            std::min<std::uint64_t>(kPagesPerSlice * pageSize, codeLimit - offset));
        // A file cut short since its signature was read no longer matches it.
        if (!readInto(fd, offset, bytes)) return settle(PagesCheck::kMismatch);
        for (std::size_t at = 0, page = firstPage; at < bytes.size(); at += pageSize, ++page) {
          const std::size_t length = std::min<std::size_t>(pageSize, bytes.size() - at);
          const std::span<const std::uint8_t> pageBytes = bytes.subspan(at, length);
          for (std::size_t d = 0; d < directories.size(); ++d) {
            if (!hashers[d]->matches(pageBytes, directories[d]->pageHashes[page])) {
              return settle(PagesCheck::kMismatch);
            }
          }
        }
      }
    } catch (const std::exception&) {
      settle(PagesCheck::kFailed);
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers than hoped: the slices left are shared by those there are.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  return outcome;
}

std::uint64_t codeRangeOf(int fd, std::uint64_t fileSize) {
  if (fileSize < kTrailerSize) return fileSize;
  Bytes trailer;
  EmbeddedLocation location;
  if (readRange(fd, fileSize - kTrailerSize, kTrailerSize, trailer) &&
      locateEmbeddedSignature(fileSize, trailer, location) == kStatusSuccess) {
    return location.codeLimit;
  }
  return fileSize;
}

// The blob a trailer points at, which must cover exactly the bytes before it.
CodeSignStatus readEmbeddedBlob(int fd, const EmbeddedLocation& location, SignatureBlob& out) {
  Bytes blob;
  if (!readRange(fd, location.codeLimit, location.blobLength, blob)) return kStatusCodeModified;
  if (CodeSignStatus status = SignatureBlob::parse(blob, out); status != kStatusSuccess) return status;
  if (out.directorySHA256.codeLimit != location.codeLimit) return kStatusSignatureMalformed;
  return kStatusSuccess;
}

// How far back from the end a signature is looked for when the file does not
// end in one: bytes appended to signed code make it modified code, not code
// without a signature. Unsigned files pay one read of this much.
constexpr std::uint64_t kAppendedBytesWindow = 1u << 20;

CodeSignStatus findSignatureBeforeAppendedBytes(int fd, LoadedSignature& out) {
  const std::uint64_t windowStart = out.fileSize > kAppendedBytesWindow ? out.fileSize - kAppendedBytesWindow : 0;
  Bytes window;
  if (!readRange(fd, windowStart, out.fileSize - windowStart, window)) return kStatusUnsigned;
  const std::span<const std::uint8_t> magic(reinterpret_cast<const std::uint8_t*>(kTrailerMagic), sizeof kTrailerMagic);
  // Latest first; a candidate counts only when a well-formed signature ends
  // there and covers the code before it. The magic inside a program's own
  // data (the signing tools hold it) is passed over.
  auto end = window.end();
  while (true) {
    const auto at = std::find_end(window.begin(), end, magic.begin(), magic.end());
    if (at == end) return kStatusUnsigned;
    end = at;
    const auto offset = static_cast<std::uint64_t>(at - window.begin());
    if (window.size() - offset <= kTrailerSize) continue;  // nothing follows it
    const std::uint64_t trailerEnd = windowStart + offset + kTrailerSize;
    EmbeddedLocation location;
    SignatureBlob blob;
    if (locateEmbeddedSignature(trailerEnd, std::span(window).subspan(offset, kTrailerSize), location) !=
            kStatusSuccess ||
        readEmbeddedBlob(fd, location, blob) != kStatusSuccess) {
      continue;
    }
    out.blob = std::move(blob);
    out.bytesAfterSignature = out.fileSize - trailerEnd;
    return kStatusSuccess;
  }
}

}  // namespace

bool readInto(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::uint64_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool readRange(int fd, std::uint64_t offset, std::uint64_t length, Bytes& out) {
  out.resize(length);
  return readInto(fd, offset, out);
}

std::string architectureOf(std::span<const std::uint8_t> header) {
  if (header.size() < kElfHeaderSize || header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
    return "";
  }
  const bool little = header[5] == 1;
  const unsigned machine = little ? (header[18] | header[19] << 8) : (header[18] << 8 | header[19]);
  switch (machine) {
    case 3: return "i386";
    case 40: return "arm";
    case 62: return "x86_64";
    case 183: return "arm64";
    default: return "elf-" + std::to_string(machine);
  }
}

std::string architectureOfFile(int fd) {
  Bytes header;
  if (!readRange(fd, 0, kElfHeaderSize, header)) return "";
  return architectureOf(header);
}

int openRegularFile(const std::filesystem::path& path, CodeSignStatus& status) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    status = (errno == ENOENT || errno == ENOTDIR) ? kStatusNoSuchPath
             : (errno == EACCES || errno == EPERM) ? kStatusNotPermitted
                                                   : kStatusInternalError;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    status = kStatusBadBundle;
    return -1;
  }
  status = kStatusSuccess;
  return fd;
}

}  // namespace vorne::codesign_detail

namespace vorne {

bool mayCarryEmbeddedSignature(int fd) {
  using namespace codesign_detail;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return true;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < kTrailerSize) return false;
  // loadSignature looks at the trailer, then for a signature followed by
  // appended bytes within this window: the mark is in it either way.
  const std::uint64_t start = size > kAppendedBytesWindow ? size - kAppendedBytesWindow : 0;
  thread_local Bytes window;
  window.resize(static_cast<std::size_t>(size - start));
  if (!readInto(fd, start, window)) return true;
  const std::string_view bytes(reinterpret_cast<const char*>(window.data()), window.size());
  return bytes.find(std::string_view(kTrailerMagic, sizeof kTrailerMagic)) != std::string_view::npos;
}

}  // namespace vorne

namespace vorne::codesign_detail {

CodeSignStatus loadSignature(int fd, const StaticCode::Detached* detached, LoadedSignature& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return kStatusInternalError;
  out.fileSize = static_cast<std::uint64_t>(st.st_size);
  if (detached) {
    // The detached signature covers what was code when it was made; a file
    // that has grown or shrunk since no longer matches it.
    if (detached->blob.directorySHA256.codeLimit != codeRangeOf(fd, out.fileSize)) return kStatusCodeModified;
    out.blob = detached->blob;
    return kStatusSuccess;
  }
  if (out.fileSize < kTrailerSize) return kStatusUnsigned;
  Bytes trailer;
  if (!readRange(fd, out.fileSize - kTrailerSize, kTrailerSize, trailer)) return kStatusInternalError;
  EmbeddedLocation location;
  CodeSignStatus status = locateEmbeddedSignature(out.fileSize, trailer, location);
  if (status == kStatusUnsigned) return findSignatureBeforeAppendedBytes(fd, out);
  if (status != kStatusSuccess) return status;
  return readEmbeddedBlob(fd, location, out.blob);
}

CodeSignStatus verifyLoaded(int fd, const LoadedSignature& loaded, std::uint32_t flags,
                            const Requirement* requirement, const CodeSigningPaths& paths,
                            const std::filesystem::path& bundleInfoPlist) {
  // Everything that can fail without reading the code comes first: a file
  // that cannot pass is refused before its pages are hashed.
  if ((flags & ~kCheckKnownFlags) != 0) return kStatusInvalidFlags;
  const SignatureBlob& blob = loaded.blob;
  const CodeDirectory& cd = blob.directorySHA256;
  if (loaded.bytesAfterSignature != 0) return kStatusCodeModified;
  if (cd.codeLimit > kMaxCodeSize) return kStatusSignatureMalformed;

  // Hashing a directory costs as much as a slice of pages: once per check.
  const std::vector<SignedCdHash> cdhashes = cdhashesOf(blob);
  CmsCheck cms;
  if (blob.cms) {
    cms = checkCms(blob, cdhashes, *TrustStore::load(paths.trustStore));
    if (cms.status != kStatusSuccess) return cms.status;
  }

  const std::shared_ptr<const RevocationList> revocations = RevocationList::load(paths.database);
  for (const X509Ptr& certificate : cms.chain) {
    if (revocations->isCertificateRevoked(certificate.get())) return kStatusCertificateRevoked;
  }
  for (const SignedCdHash& entry : cdhashes) {
    if (revocations->isCdHashRevoked(entry.cdhash)) return kStatusRevoked;
  }
  const Bytes& cdhash = cdhashes.back().cdhash;  // the SHA-256 one

  // What a requirement asks (the anchor, the identifier, a ticket for the
  // cdhash) is known from the signature alone: ad hoc code checked against
  // "anchor orvel" is refused here, unhashed.
  if (requirement) {
    Requirement::Facts facts;
    facts.anchoredAtOrvel = cms.anchoredAtOrvel;
    facts.identifier = cd.identifier;
    if (requirement->mentionsNotarization()) {
      facts.notarized = lookupNotarizationTicket(cdhash, kDigestSHA256, paths) == 0;
    }
    if (!requirement->isSatisfiedBy(facts)) return kStatusRequirementUnsatisfied;
  }

  if (!bundleInfoPlist.empty()) {
    CodeSignStatus status = kStatusSuccess;
    const int plistFd = openRegularFile(bundleInfoPlist, status);
    if (plistFd < 0) return kStatusCodeModified;
    struct stat st {};
    Bytes plist;
    const bool read = ::fstat(plistFd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= kMaxComponentSize &&
                      readRange(plistFd, 0, static_cast<std::uint64_t>(st.st_size), plist);
    ::close(plistFd);
    if (!read || !cd.infoPlistHash || digest(kDigestSHA256, plist) != *cd.infoPlistHash) return kStatusCodeModified;
  }

  if ((flags & kCheckNoExecutablePages) == 0) {
    // The SHA-256 directory is the strongest and the one the CMS signs; a
    // signed cdhash list binds the others to it. Ad hoc code has no such
    // list, so there every directory whose cdhash is reported is rehashed.
    std::vector<const CodeDirectory*> directories = {&cd};
    if (blob.directorySHA1 && (!blob.cms || (flags & kCheckEveryCodeDirectory) != 0)) {
      directories.push_back(&*blob.directorySHA1);
    }
    switch (codePagesMatch(fd, cd.codeLimit, directories)) {
      case PagesCheck::kMatch: break;
      case PagesCheck::kMismatch: return kStatusCodeModified;
      case PagesCheck::kFailed: return kStatusInternalError;
    }
  }
  return kStatusSuccess;
}

void describe(const LoadedSignature& loaded, const CodeSigningPaths& paths, SigningInformation& info) {
  const SignatureBlob& blob = loaded.blob;
  const CodeDirectory& cd = blob.directorySHA256;
  info.identifier = cd.identifier;
  info.teamIdentifier = cd.teamIdentifier;
  info.platformIdentifier = cd.platformIdentifier;
  info.architecture = cd.architecture;
  info.codeDirectoryFlags = cd.flags;
  info.cdhashes.clear();
  if (blob.codeDirectorySHA1) info.cdhashes.push_back({kDigestSHA1, cdhashOf(1, *blob.codeDirectorySHA1)});
  info.cdhashes.push_back({kDigestSHA256, cdhashOf(2, *blob.codeDirectorySHA256)});
  info.uniqueCdHash = info.cdhashes.back();
  info.infoPlistBytes = blob.infoPlist;
  info.entitlementsBytes = blob.entitlements;
  info.certificates.reset();
  info.signingTime.reset();
  info.secureSigningTime.reset();
  if (!blob.cms) return;

  CmsPtr cms = parseCms(*blob.cms);
  if (!cms) return;
  info.signingTime = signingTimeOf(cms.get());
  CmsCheck check = checkCms(blob, cdhashesOf(blob), *TrustStore::load(paths.trustStore));
  std::vector<X509Ptr> chain = check.status == kStatusSuccess ? std::move(check.chain) : carriedChain(cms.get());
  info.certificates.emplace();
  for (const X509Ptr& certificate : chain) info.certificates->push_back(derOf(certificate.get()));
}

}  // namespace vorne::codesign_detail
