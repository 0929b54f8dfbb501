#pragma once
// Digests of the signature formats (OpenSSL), and page hashing.

#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/codesign/byte_io.h"

namespace vorne::codesign_detail {

// Digest size of a code-directory hash type (1 = SHA-1, 2 = SHA-256); 0 when unknown.
std::size_t digestSize(std::uint32_t hashType);

Bytes digest(std::uint32_t hashType, std::span<const std::uint8_t> data);
Bytes sha256(std::span<const std::uint8_t> data);

// One hash per page of `code` (the last page may be short).
std::vector<Bytes> pageHashes(std::uint32_t hashType, std::span<const std::uint8_t> code, std::uint32_t pageSize);

// True when every page of `code` hashes to its entry.
bool pagesMatch(std::uint32_t hashType, std::span<const std::uint8_t> code, std::uint32_t pageSize,
                const std::vector<Bytes>& expected);
// The same for the pages [firstPage, endPage) only; `expected` must hold one
// entry per page of `code`.
bool pageRangeMatches(std::uint32_t hashType, std::span<const std::uint8_t> code, std::uint32_t pageSize,
                      const std::vector<Bytes>& expected, std::size_t firstPage, std::size_t endPage);

// Checks single pages against their hashes with one reusable context, for
// callers that hash each page under several digest types while it is in cache.
class PageHasher {
 public:
  explicit PageHasher(std::uint32_t hashType);  // std::invalid_argument when unknown
  ~PageHasher();
  PageHasher(const PageHasher&) = delete;
  PageHasher& operator=(const PageHasher&) = delete;

  bool matches(std::span<const std::uint8_t> page, std::span<const std::uint8_t> expected);

 private:
  const EVP_MD* md_;
  EVP_MD_CTX* context_;
  std::size_t size_;
};

std::string toHex(std::span<const std::uint8_t> bytes);
// Lower- or upper-case hex of an even length; false otherwise.
bool fromHex(std::string_view text, Bytes& out);

}  // namespace vorne::codesign_detail
