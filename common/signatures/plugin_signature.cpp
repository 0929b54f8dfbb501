/*
 * Checks the code signature of an open plugin file and remembers passed results, keyed by device
 * and inode. verify() compares the file's identity and the trust settings with what it remembered,
 * runs fullCheck() unless all still match, and stores a pass only if file and settings held still
 * meanwhile. sha256() keeps its digest in the same entries, so a digest is remembered only for a
 * file that verify() has stored. remembered_ and trustState_ are shared under lock_, which is
 * released during the slow reading and checking of the file.
 */
#include "common/signatures/plugin_signature.h"

#include <errno.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

namespace valdrin {
namespace {

// Linux stamps file times from a clock that moves in ticks of a few
// milliseconds: a change within the tick of the last one leaves the times as
// they were. Times at least this old cannot be repeated by a change made now.
constexpr std::chrono::seconds kSettleTime{1};

bool operator==(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string hex(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xf]);
  }
  return text;
}

// Streams the whole file through SHA-256 from offset 0, whatever the
// descriptor's position.
std::optional<std::string> sha256OfFile(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<unsigned char> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      // A read interrupted by a signal is repeated at the same offset.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
    offset += n;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  return hex(digest.data(), length);
}

// A verdict holds no longer than the first certificate of its chain: after
// that a full check would refuse the file. None when it cannot be told.
std::optional<std::chrono::system_clock::time_point> firstExpiry(const vorne::SigningInformation& information) {
  if (!information.certificates || information.certificates->empty()) return std::nullopt;
  std::optional<std::chrono::system_clock::time_point> first;
  for (const auto& der : *information.certificates) {
    // d2i_X509 advances the pointer it is given, so it gets a copy.
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())),
                                                            X509_free);
    if (!certificate) return std::nullopt;
    struct tm expiry {};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate.get()), &expiry) != 1) return std::nullopt;
    // Certificate times are UTC; mktime() would read them as local time.
    const auto at = std::chrono::system_clock::from_time_t(::timegm(&expiry));
    if (!first || at < *first) first = at;
  }
  return first;
}

bool isRevocation(vorne::CodeSignStatus status) {
  return status == vorne::kStatusRevoked || status == vorne::kStatusCertificateRevoked;
}

}  // namespace

// The change time matters most: the kernel sets it on writes and attribute changes alike, so
// putting the modification time back does not restore an old identity.
FileIdentity FileIdentity::of(const struct stat& status) {
  return FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified &&
         a.changed == b.changed;
}

timespec PluginSignatureVerifier::realTime() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

PluginSignatureVerifier::PluginSignatureVerifier(vorne::CodeSigningPaths paths, Clock clock)
    : paths_(std::move(paths)), clock_(std::move(clock)) {}

// Compares whole seconds strictly: with a change at second 100, second 101 is too early (100 + 1 <
// 101 is false) and 102 is the first that passes. A change time in the future counts as unsettled.
bool PluginSignatureVerifier::isSettled(const FileIdentity& identity) const {
  return identity.changed.tv_sec + kSettleTime.count() < clock_().tv_sec;
}

// Lists the trust store, the entries below it and the revocations path, each with its identity.
// Gives nothing as soon as one of them changed too recently or the walk fails, because a later
// change could then go unnoticed.
std::optional<std::vector<std::pair<std::string, FileIdentity>>> PluginSignatureVerifier::settledTrustState() const {
  std::vector<std::pair<std::string, FileIdentity>> state;
  auto note = [&](const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      // Absence is recorded too, so a path that appears later makes the lists differ.
      state.emplace_back(path.string() + " (absent)", FileIdentity{});
      return true;
    }
    const auto identity = FileIdentity::of(status);
    state.emplace_back(path.string(), identity);
    return isSettled(identity);
  };
  if (!note(paths_.trustStore)) return std::nullopt;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(paths_.trustStore, error), end; !error && it != end;
       it.increment(error)) {
    if (!note(it->path())) return std::nullopt;
  }
  // A trust store that does not exist is a valid state, already noted as absent above.
  if (error && error != std::errc::no_such_file_or_directory) return std::nullopt;
  if (!note(paths_.database / "revocations")) return std::nullopt;
  return state;
}

// The result says whether a settled trust state is held now, not whether it stayed the same: a
// change empties remembered_ and stores the new state, and can still return true. The lock
// argument makes callers show that they hold a lock.
bool PluginSignatureVerifier::trustStateUnchanged(std::unique_lock<std::mutex>&) {
  auto now = settledTrustState();
  if (now != trustState_) {
    remembered_.clear();
    trustState_ = std::move(now);
  }
  return trustState_.has_value();
}

SignatureVerdict PluginSignatureVerifier::fullCheck(int fd) const {
  SignatureVerdict verdict;
  // The descriptor's /proc link reopens the very file that is open.
  const std::string opened = "/proc/self/fd/" + std::to_string(fd);
  std::shared_ptr<vorne::StaticCode> code;
  if (auto status = vorne::StaticCode::create(opened, "", code, paths_); status != 0 || !code) {
    return {SignatureCheck::NotSigned, status, nullptr, false};
  }
  std::shared_ptr<const vorne::Requirement> requirement;
  if (auto status = vorne::Requirement::compile(kOrvelAnchorRequirement, requirement); status != 0) {
    return {SignatureCheck::RequirementUnavailable, status, nullptr, false};
  }
  // One check does the work of both of the search's: the requirement, and
  // revocation enforced on every architecture. A revoked signature is told
  // apart so that it is reported as the revocation check's failure.
  const auto validity =
      code->checkValidity(vorne::kCheckEnforceRevocation | vorne::kCheckAllArchitectures, requirement.get());
  // Revocation is let through here so that the signing information can still be read and returned
  // with the Revoked verdict.
  if (validity != 0 && !isRevocation(validity)) return {SignatureCheck::Invalid, validity, nullptr, false};
  auto information = std::make_shared<vorne::SigningInformation>();
  if (auto status = code->copySigningInformation(*information); status != 0) {
    return {SignatureCheck::NoSigningInformation, status, nullptr, false};
  }
  if (validity != 0) return {SignatureCheck::Revoked, validity, std::move(information), false};
  return {SignatureCheck::Passed, 0, std::move(information), false};
}

SignatureVerdict PluginSignatureVerifier::verify(int fd) {
  struct stat before {};
  // Other file kinds, and descriptors that cannot be examined, get the full check and are not
  // remembered.
  if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) return fullCheck(fd);
  const FileIdentity identity = FileIdentity::of(before);
  const auto key = std::make_pair(identity.device, identity.inode);

  // Stays empty when the trust settings are unsettled; the verdict below is then returned without
  // being stored.
  std::optional<std::vector<std::pair<std::string, FileIdentity>>> stateChecked;
  {
    std::unique_lock lock(lock_);
    if (trustStateUnchanged(lock)) {
      auto it = remembered_.find(key);
      // Expiry is compared with the system clock, not with the injected clock_ that isSettled()
      // uses.
      if (it != remembered_.end() && it->second.identity == identity &&
          std::chrono::system_clock::now() < it->second.expires) {
        return {SignatureCheck::Passed, 0, it->second.information, true};
      }
      stateChecked = trustState_;
    }
  }

  SignatureVerdict verdict = fullCheck(fd);
  if (verdict.failed != SignatureCheck::Passed || !stateChecked) return verdict;

  // Remembered only when nothing moved while the check read the file and
  // the trust settings, and nothing can move unseen afterwards.
  struct stat after {};
  if (::fstat(fd, &after) != 0 || !(FileIdentity::of(after) == identity) || !isSettled(identity)) return verdict;
  const auto expires = firstExpiry(*verdict.information);
  if (!expires) return verdict;
  std::unique_lock lock(lock_);
  // The call refreshes trustState_ first; only then does comparing it with the state noted before
  // the check show a change made meanwhile.
  if (trustStateUnchanged(lock) && trustState_ == stateChecked) {
    // Overwrites any older entry for this inode, digest included, so a digest does not outlive the
    // identity it was computed for.
    remembered_[key] = Remembered{identity, verdict.information, *expires, std::nullopt};
  }
  return verdict;
}

// The trust settings are not consulted, since the digest depends on the file's bytes alone.
std::optional<std::string> PluginSignatureVerifier::sha256(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  const FileIdentity identity = FileIdentity::of(status);
  const auto key = std::make_pair(identity.device, identity.inode);
  {
    std::lock_guard lock(lock_);
    auto it = remembered_.find(key);
    if (it != remembered_.end() && it->second.identity == identity && it->second.sha256) return it->second.sha256;
  }
  auto digest = sha256OfFile(fd);
  if (!digest) return std::nullopt;
  struct stat after {};
  // A file that changed during the read still yields the digest, but it is not remembered.
  if (::fstat(fd, &after) != 0 || !(FileIdentity::of(after) == identity)) return digest;
  std::lock_guard lock(lock_);
  auto it = remembered_.find(key);
  // Looked up again because another thread may have cleared or replaced the entry while the lock
  // was released.
  if (it != remembered_.end() && it->second.identity == identity) it->second.sha256 = digest;
  return digest;
}

}  // namespace valdrin
