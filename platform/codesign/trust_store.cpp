#include "platform/codesign/trust_store.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "platform/codesign/digest.h"
#include "platform/codesign/verifier.h"

namespace vorne::codesign_detail {

std::vector<X509Ptr> readCertificates(std::span<const std::uint8_t> pem) {
  std::vector<X509Ptr> certificates;
  if (pem.empty()) return certificates;
  BioPtr bio = memoryBio(pem);
  if (!bio) return certificates;
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(certificate);
  }
  ERR_clear_error();  // the end of the input reads as an error
  return certificates;
}

std::vector<X509Ptr> readCertificates(const std::filesystem::path& pemFile) {
  std::vector<X509Ptr> certificates;
  BioPtr bio(BIO_new_file(pemFile.c_str(), "r"));
  if (!bio) return certificates;
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(certificate);
  }
  return certificates;
}

namespace {

// Larger than any certificate file of a trust store; a larger file is not read.
constexpr std::uint64_t kMaxCertificateFileSize = 1u << 20;

// The bytes of a regular file; empty when it is missing or unreadable, which
// yields no certificate as before.
Bytes fileBytes(const std::filesystem::path& file) {
  CodeSignStatus status = kStatusSuccess;
  const int fd = openRegularFile(file, status);
  if (fd < 0) return {};
  struct stat st {};
  Bytes bytes;
  const bool read = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= kMaxCertificateFileSize &&
                    readRange(fd, 0, static_cast<std::uint64_t>(st.st_size), bytes);
  ::close(fd);
  return read ? bytes : Bytes();
}

X509Ptr firstCertificateOf(const Bytes& pem) {
  std::vector<X509Ptr> certificates = readCertificates(pem);
  return certificates.empty() ? X509Ptr() : std::move(certificates.front());
}

}  // namespace

TrustStore::Contents TrustStore::read(const std::filesystem::path& folder) {
  Contents contents;
  contents.orvelRoot = fileBytes(folder / kOrvelRootFile);
  contents.notary = fileBytes(folder / kNotaryFile);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder / kAnchorsFolder, error)) {
    if (entry.path().extension() == ".pem") {
      contents.anchors.emplace_back(entry.path().filename().string(), fileBytes(entry.path()));
    }
  }
  std::sort(contents.anchors.begin(), contents.anchors.end());
  return contents;
}

TrustStore::TrustStore(const Contents& contents) : store_(X509_STORE_new()) {
  if (!store_) throw std::bad_alloc();
  orvelRoot_ = firstCertificateOf(contents.orvelRoot);
  notary_ = firstCertificateOf(contents.notary);
  if (orvelRoot_) X509_STORE_add_cert(store_.get(), orvelRoot_.get());
  for (const auto& [name, pem] : contents.anchors) {
    for (X509Ptr& certificate : readCertificates(pem)) X509_STORE_add_cert(store_.get(), certificate.get());
  }
  // A certificate added twice (the maker's root among the anchors too) is
  // not a failure, but leaves an error queued.
  ERR_clear_error();
}

std::shared_ptr<const TrustStore> TrustStore::load(const std::filesystem::path& folder) {
  // One store is kept: a process verifies against the machine's trust store,
  // and a miss costs no more than building the store for the call.
  struct Cached {
    std::filesystem::path folder;
    Contents contents;
    std::shared_ptr<const TrustStore> store;
  };
  static std::mutex mutex;
  static Cached cached;

  Contents contents = read(folder);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (cached.store && cached.folder == folder && cached.contents == contents) return cached.store;
  }
  auto store = std::make_shared<const TrustStore>(contents);
  std::lock_guard<std::mutex> lock(mutex);
  cached = {folder, std::move(contents), store};
  return store;
}

namespace {

std::string lowerHex(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

RevocationList::RevocationList(const std::filesystem::path& database) {
  std::ifstream in(database / kRevocationsFile);
  std::string kind, value;
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    kind = line.substr(0, space);
    value = lowerHex(line.substr(space + 1));
    Bytes ignored;
    if (!fromHex(value, ignored)) continue;
    if (kind == "cdhash" && value.size() == 40) cdhashes_.insert(value);
    if (kind == "certificate" && value.size() == 64) certificates_.insert(value);
  }
}

bool RevocationList::isCdHashRevoked(std::span<const std::uint8_t> cdhash) const {
  return cdhashes_.count(toHex(cdhash)) != 0;
}

bool RevocationList::isCertificateRevoked(X509* certificate) const {
  if (certificates_.empty()) return false;
  return certificates_.count(toHex(sha256(derOf(certificate)))) != 0;
}

CodeSignStatus appendRevocation(const std::filesystem::path& database, const std::string& line) {
  std::error_code error;
  std::filesystem::create_directories(database, error);
  const int fd = ::open((database / kRevocationsFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                        0644);
  if (fd < 0) return errno == EACCES || errno == EPERM ? kStatusNotPermitted : kStatusInternalError;
  const std::string text = line + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written ? kStatusSuccess : kStatusInternalError;
}

}  // namespace vorne::codesign_detail
