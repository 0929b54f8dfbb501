#pragma once
// The signature container appended to a signed file:
//
//   file  = code[codeLimit] + blob[length] + trailer
//   trailer (16 bytes) = "VRNSIG01" + u64 LE blob length
//   blob  = u32 magic "VSB1" + u32 slot count + slots
//   slot  = u32 type + u32 length + payload   (each type at most once)
//
// Slot types: 1 code directory (SHA-1), 2 code directory (SHA-256),
// 3 information list, 4 entitlements, 5 requirements, 6 CMS signature (DER,
// detached, over the SHA-256 code directory's bytes, with every directory's
// cdhash as a signed attribute: cdhash_attribute.h). See CodeDirectory below.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/codesign/byte_io.h"
#include "platform/codesign/status.h"

namespace vorne::codesign_detail {

inline constexpr char kTrailerMagic[8] = {'V', 'R', 'N', 'S', 'I', 'G', '0', '1'};
inline constexpr std::size_t kTrailerSize = 16;
inline constexpr std::uint32_t kBlobMagic = 0x31425356;           // "VSB1"
inline constexpr std::uint32_t kCodeDirectoryMagic = 0x31444356;  // "VCD1"
inline constexpr std::uint32_t kPageSize = 4096;
inline constexpr std::size_t kMaxBlobSize = 64u << 20;
inline constexpr std::size_t kMaxComponentSize = 4u << 20;
inline constexpr std::size_t kMaxNameLength = 1024;
// The most code a signature may cover: far above any program or plugin, and
// small enough that hashing it ends in seconds. Verification refuses more as
// a malformed signature before hashing anything, so a peer or a sample cannot
// make a check run for minutes.
inline constexpr std::uint64_t kMaxCodeSize = std::uint64_t{1} << 30;

enum SlotType : std::uint32_t {
  kSlotCodeDirectorySHA1 = 1,
  kSlotCodeDirectorySHA256 = 2,
  kSlotInfoPlist = 3,
  kSlotEntitlements = 4,
  kSlotRequirements = 5,
  kSlotCms = 6,
};

// Code directory:
//   u32 magic "VCD1", u8 hash type, u8 hash size, u16 0, u32 flags,
//   u32 page size (4096), u64 code limit, u8 has platform + u32 platform,
//   str identifier, u8 has team + str team, str architecture,
//   3 x (u8 present + hash): information list, entitlements, requirements,
//   u32 page count (= ceil(code limit / page size)) + page hashes.
// str = u32 length + bytes (no NUL, at most 1024).
// The page hashes of a directory, kept in one buffer: a directory of a large
// program holds thousands, and an allocation each cost more than checking the
// signature around them.
class PageHashList {
 public:
  PageHashList() = default;
  // Every hash of the same size.
  PageHashList(const std::vector<Bytes>& hashes);  // NOLINT(google-explicit-constructor): a list of hashes is one
  void assign(std::size_t count, const Bytes& hash);
  // `bytes` holds `count` hashes of `hashSize` bytes each.
  void assign(std::size_t hashSize, std::size_t count, std::span<const std::uint8_t> bytes);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::span<std::uint8_t> operator[](std::size_t i) { return {bytes_.data() + i * hashSize_, hashSize_}; }
  std::span<const std::uint8_t> operator[](std::size_t i) const { return {bytes_.data() + i * hashSize_, hashSize_}; }
  std::span<std::uint8_t> back() { return (*this)[count_ - 1]; }
  const Bytes& bytes() const { return bytes_; }

 private:
  std::size_t hashSize_ = 0;
  std::size_t count_ = 0;
  Bytes bytes_;
};

struct CodeDirectory {
  std::uint32_t hashType = 0;
  std::uint32_t flags = 0;
  std::uint32_t pageSize = kPageSize;
  std::uint64_t codeLimit = 0;
  std::optional<std::uint32_t> platformIdentifier;
  std::string identifier;
  std::optional<std::string> teamIdentifier;
  std::string architecture;
  std::optional<Bytes> infoPlistHash;
  std::optional<Bytes> entitlementsHash;
  std::optional<Bytes> requirementsHash;
  PageHashList pageHashes;

  Bytes serialize() const;
  static CodeSignStatus parse(std::span<const std::uint8_t> bytes, CodeDirectory& out);
};

struct SignatureBlob {
  std::optional<Bytes> codeDirectorySHA1;    // serialized bytes, as signed
  std::optional<Bytes> codeDirectorySHA256;  // always present in a parsed blob
  std::optional<Bytes> infoPlist;
  std::optional<Bytes> entitlements;
  std::optional<Bytes> requirements;
  std::optional<Bytes> cms;

  // Filled by parse().
  std::optional<CodeDirectory> directorySHA1;
  CodeDirectory directorySHA256;

  Bytes serialize() const;
  // Checks the structure, both code directories, that they agree with each
  // other, and that each component's hash matches its code-directory slot.
  static CodeSignStatus parse(std::span<const std::uint8_t> bytes, SignatureBlob& out);
};

// Where the embedded blob of a file lies, from its size and its last 16 bytes.
struct EmbeddedLocation {
  std::uint64_t codeLimit = 0;
  std::uint64_t blobLength = 0;
};
// kStatusUnsigned when there is no trailer, kStatusSignatureMalformed when the
// trailer points outside the file or the blob is too large.
CodeSignStatus locateEmbeddedSignature(std::uint64_t fileSize, std::span<const std::uint8_t> lastBytes,
                                       EmbeddedLocation& out);

Bytes makeTrailer(std::uint64_t blobLength);

// The cdhash of serialized code-directory bytes under its hash type.
Bytes cdhashOf(std::uint32_t hashType, std::span<const std::uint8_t> directoryBytes);

}  // namespace vorne::codesign_detail
