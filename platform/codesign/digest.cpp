/*
 * Hashes byte ranges with SHA-1 or SHA-256 through OpenSSL, whole or cut into pages, and converts
 * bytes to and from hex. pageHashes() makes the list that pagesMatch() and pageRangeMatches()
 * check code against, while PageHasher checks one page at a time. All of them take the algorithm
 * from mdFor() and the length from digestSize(), so the two must know the same hash types. A
 * failure inside OpenSSL while hashing throws, which keeps it apart from a plain mismatch.
 */
#include "platform/codesign/digest.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace vorne::codesign_detail {
namespace {

// Fetched once: an implicit fetch per page would cost more than the hash.
const EVP_MD* mdFor(std::uint32_t hashType) {
  // Initialised once even with several threads, and never freed. A failed fetch stays null, which
  // callers treat like an unknown hash type.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  switch (hashType) {
    case 1: return sha1;
    case 2: return sha256;
    default: return nullptr;
  }
}

struct ContextDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

// Initialises the context anew on each call, so one context can serve many pages in turn. The
// caller provides room for the full digest at out.
void hashInto(EVP_MD_CTX* context, const EVP_MD* md, std::span<const std::uint8_t> data, std::uint8_t* out) {
  unsigned int length = 0;
  if (EVP_DigestInit_ex2(context, md, nullptr) != 1 || EVP_DigestUpdate(context, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(context, out, &length) != 1) {
    throw std::runtime_error("digest failed");
  }
}

}  // namespace

std::size_t digestSize(std::uint32_t hashType) {
  switch (hashType) {
    case 1: return 20;
    case 2: return 32;
    default: return 0;
  }
}

Bytes digest(std::uint32_t hashType, std::span<const std::uint8_t> data) {
  const EVP_MD* md = mdFor(hashType);
  if (md == nullptr) throw std::invalid_argument("unknown hash type");
  Context context(EVP_MD_CTX_new());
  if (!context) throw std::bad_alloc();
  Bytes out(digestSize(hashType));
  hashInto(context.get(), md, data, out.data());
  return out;
}

Bytes sha256(std::span<const std::uint8_t> data) { return digest(2, data); }

std::vector<Bytes> pageHashes(std::uint32_t hashType, std::span<const std::uint8_t> code, std::uint32_t pageSize) {
  const EVP_MD* md = mdFor(hashType);
  // A page size of zero would also keep the loop below from ever advancing.
  if (md == nullptr || pageSize == 0) throw std::invalid_argument("unknown hash type");
  Context context(EVP_MD_CTX_new());
  if (!context) throw std::bad_alloc();
  std::vector<Bytes> hashes;
  // The extra slot is for a short last page: 10000 bytes in pages of 4096 give 2 + 1 = 3.
  hashes.reserve(code.size() / pageSize + 1);
  for (std::size_t offset = 0; offset < code.size(); offset += pageSize) {
    Bytes hash(digestSize(hashType));
    // The last page is hashed at its real length, without padding: at offset 8192 of 10000 bytes
    // that is 1808.
    hashInto(context.get(), md, code.subspan(offset, std::min<std::size_t>(pageSize, code.size() - offset)),
             hash.data());
    hashes.push_back(std::move(hash));
  }
  return hashes;
}

bool pagesMatch(std::uint32_t hashType, std::span<const std::uint8_t> code, std::uint32_t pageSize,
                const std::vector<Bytes>& expected) {
  // Rounds up to count a short last page: (10000 + 4095) / 4096 = 3. Empty code matches only an
  // empty list.
  if (pageSize == 0 || (code.size() + pageSize - 1) / pageSize != expected.size()) return false;
  return pageRangeMatches(hashType, code, pageSize, expected, 0, expected.size());
}

bool pageRangeMatches(std::uint32_t hashType, std::span<const std::uint8_t> code, std::uint32_t pageSize,
                      const std::vector<Bytes>& expected, std::size_t firstPage, std::size_t endPage) {
  const EVP_MD* md = mdFor(hashType);
  if (md == nullptr || pageSize == 0) return false;
  const std::size_t pages = (code.size() + pageSize - 1) / pageSize;
  // The list must cover the whole code even when few pages are checked. These bounds also keep
  // each offset and each index below in range; an empty range passes without hashing anything.
  if (pages != expected.size() || firstPage > endPage || endPage > pages) return false;
  Context context(EVP_MD_CTX_new());
  if (!context) throw std::bad_alloc();
  std::uint8_t hash[EVP_MAX_MD_SIZE];
  const std::size_t size = digestSize(hashType);
  for (std::size_t page = firstPage; page < endPage; ++page) {
    const std::size_t offset = page * pageSize;
    hashInto(context.get(), md, code.subspan(offset, std::min<std::size_t>(pageSize, code.size() - offset)), hash);
    // The length is compared first, so memcmp never reads past a short entry.
    if (expected[page].size() != size || std::memcmp(hash, expected[page].data(), size) != 0) return false;
  }
  return true;
}

PageHasher::PageHasher(std::uint32_t hashType)
    : md_(mdFor(hashType)), context_(nullptr), size_(digestSize(hashType)) {
  // The destructor does not run when a constructor throws, so both throws come while there is no
  // context to free.
  if (md_ == nullptr) throw std::invalid_argument("unknown hash type");
  context_ = EVP_MD_CTX_new();
  if (context_ == nullptr) throw std::bad_alloc();
}

PageHasher::~PageHasher() { EVP_MD_CTX_free(context_); }

// Every call rewrites the object's one context, so an object must not be used by two threads at
// once.
bool PageHasher::matches(std::span<const std::uint8_t> page, std::span<const std::uint8_t> expected) {
  std::uint8_t hash[EVP_MAX_MD_SIZE];
  hashInto(context_, md_, page, hash);
  return expected.size() == size_ && std::memcmp(hash, expected.data(), size_) == 0;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

// Works in pairs, high digit first: "4F" gives 4 << 4 | 15 = 0x4f. Empty text succeeds with no
// bytes, and out changes only on success.
bool fromHex(std::string_view text, Bytes& out) {
  if (text.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  out = std::move(bytes);
  return true;
}

}  // namespace vorne::codesign_detail
