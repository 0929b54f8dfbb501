#include "platform/codesign/trust_store.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/codesign/digest.h"

namespace vorne::codesign_detail {

std::vector<X509Ptr> readCertificates(const std::filesystem::path& pemFile) {
  std::vector<X509Ptr> certificates;
  BioPtr bio(BIO_new_file(pemFile.c_str(), "r"));
  if (!bio) return certificates;
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(certificate);
  }
  return certificates;
}

TrustStore::TrustStore(const std::filesystem::path& folder) : store_(X509_STORE_new()) {
  if (!store_) throw std::bad_alloc();
  auto firstOf = [](const std::filesystem::path& file) {
    std::vector<X509Ptr> certificates = readCertificates(file);
    return certificates.empty() ? X509Ptr() : std::move(certificates.front());
  };
  orvelRoot_ = firstOf(folder / kOrvelRootFile);
  notary_ = firstOf(folder / kNotaryFile);
  if (orvelRoot_) X509_STORE_add_cert(store_.get(), orvelRoot_.get());

  std::error_code error;
  std::vector<std::filesystem::path> anchorFiles;
  for (const auto& entry : std::filesystem::directory_iterator(folder / kAnchorsFolder, error)) {
    if (entry.path().extension() == ".pem") anchorFiles.push_back(entry.path());
  }
  std::sort(anchorFiles.begin(), anchorFiles.end());
  for (const auto& file : anchorFiles) {
    for (X509Ptr& certificate : readCertificates(file)) X509_STORE_add_cert(store_.get(), certificate.get());
  }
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
