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
#include "platform/codesign/file_stamp.h"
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

// The anchor files of a store, sorted by name (the bytes are left empty).
TrustStore::Contents anchorNames(const std::filesystem::path& folder) {
  TrustStore::Contents contents;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder / kAnchorsFolder, error)) {
    if (entry.path().extension() == ".pem") contents.anchors.emplace_back(entry.path().filename().string(), Bytes());
  }
  std::sort(contents.anchors.begin(), contents.anchors.end());
  return contents;
}

void readNamed(const std::filesystem::path& folder, TrustStore::Contents& contents) {
  contents.orvelRoot = fileBytes(folder / kOrvelRootFile);
  contents.notary = fileBytes(folder / kNotaryFile);
  for (auto& [name, bytes] : contents.anchors) bytes = fileBytes(folder / kAnchorsFolder / name);
}

}  // namespace

TrustStore::Contents TrustStore::read(const std::filesystem::path& folder) {
  Contents contents = anchorNames(folder);
  readNamed(folder, contents);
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

namespace {

// The stamps a store of `folder` with these anchor files depends on, in a
// fixed order: the anchors folder (a file added or removed changes it), the
// maker's root, the notary, then each anchor file.
std::vector<FileStamp> trustStamps(const std::filesystem::path& folder, const TrustStore::Contents& contents) {
  std::vector<FileStamp> stamps;
  stamps.reserve(3 + contents.anchors.size());
  stamps.push_back(stampOf(folder / kAnchorsFolder));
  stamps.push_back(stampOf(folder / kOrvelRootFile));
  stamps.push_back(stampOf(folder / kNotaryFile));
  for (const auto& [name, bytes] : contents.anchors) stamps.push_back(stampOf(folder / kAnchorsFolder / name));
  return stamps;
}

}  // namespace

std::shared_ptr<const TrustStore> TrustStore::load(const std::filesystem::path& folder) {
  // One store is kept: a process verifies against the machine's trust store,
  // and a miss costs no more than building the store for the call.
  struct Cached {
    std::filesystem::path folder;
    Contents contents;
    std::vector<FileStamp> stamps;
    timespec stampedAt{};
    std::shared_ptr<const TrustStore> store;
  };
  static std::mutex mutex;
  static Cached cached;

  // The clock is read before the stamps, and the stamps are taken before the
  // bytes: a change after either shows in a later stamp or in the bytes.
  const timespec now = realtimeNow();
  std::lock_guard<std::mutex> lock(mutex);
  if (cached.store && cached.folder == folder) {
    std::vector<FileStamp> stamps = trustStamps(folder, cached.contents);
    if (stamps == cached.stamps && stampsVouchForBytes(stamps, cached.stampedAt)) return cached.store;
    Contents contents = read(folder);
    if (contents == cached.contents && trustStamps(folder, contents) == stamps) {
      cached.stamps = std::move(stamps);
      cached.stampedAt = now;
      return cached.store;
    }
  }
  // Each stamp is taken before what it vouches for is read (the anchors
  // folder before it is listed), so a change meanwhile shows in a later stamp.
  const FileStamp anchorsFolder = stampOf(folder / kAnchorsFolder);
  Contents contents = anchorNames(folder);
  std::vector<FileStamp> stamps = trustStamps(folder, contents);
  stamps.front() = anchorsFolder;
  readNamed(folder, contents);
  auto store = std::make_shared<const TrustStore>(contents);
  cached = {folder, std::move(contents), std::move(stamps), now, store};
  return store;
}

namespace {

std::string lowerHex(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The whole list: it is root's, and a list cut short would let revoked code
// pass, so it is read to its end whatever its size. Missing reads as empty.
Bytes revocationText(const std::filesystem::path& file) {
  CodeSignStatus status = kStatusSuccess;
  const int fd = openRegularFile(file, status);
  if (fd < 0) return {};
  struct stat st {};
  Bytes bytes;
  const bool read = ::fstat(fd, &st) == 0 && readRange(fd, 0, static_cast<std::uint64_t>(st.st_size), bytes);
  ::close(fd);
  return read ? bytes : Bytes();
}

}  // namespace

RevocationList::RevocationList(std::span<const std::uint8_t> text) {
  std::string_view rest(reinterpret_cast<const char*>(text.data()), text.size());
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view kind = line.substr(0, space);
    const std::string value = lowerHex(line.substr(space + 1));
    Bytes ignored;
    if (!fromHex(value, ignored)) continue;
    if (kind == "cdhash" && value.size() == 40) cdhashes_.insert(value);
    if (kind == "certificate" && value.size() == 64) certificates_.insert(value);
  }
}

std::shared_ptr<const RevocationList> RevocationList::load(const std::filesystem::path& database) {
  struct Cached {
    std::filesystem::path database;
    Bytes text;
    FileStamp stamp;
    timespec stampedAt{};
    std::shared_ptr<const RevocationList> list;
  };
  static std::mutex mutex;
  static Cached cached;

  const std::filesystem::path file = database / kRevocationsFile;
  const timespec now = realtimeNow();
  std::lock_guard<std::mutex> lock(mutex);
  const FileStamp stamp = stampOf(file);
  if (cached.list && cached.database == database && stamp == cached.stamp &&
      stampsVouchForBytes({stamp}, cached.stampedAt)) {
    return cached.list;
  }
  Bytes text = revocationText(file);
  if (!cached.list || cached.database != database || text != cached.text) {
    cached.list = std::make_shared<const RevocationList>(text);
    cached.text = std::move(text);
    cached.database = database;
  }
  cached.stamp = stamp;
  cached.stampedAt = now;
  return cached.list;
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
