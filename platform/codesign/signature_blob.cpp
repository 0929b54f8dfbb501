/*
 * Converts code directories and the slotted blob around them to and from bytes, and finds that
 * blob at the end of a signed file. A signed file is laid out as code, blob, trailer: the trailer
 * gives the blob's length, the blob's slots give the directories and components, and each
 * directory seals the components by hash. Reading runs from locateEmbeddedSignature to
 * SignatureBlob::parse, which calls CodeDirectory::parse for each directory. Each serialize must
 * write its fields in the order the matching parse reads them. Parsing checks structure and
 * component hashes, while page hashes and the CMS are only carried along.
 */
#include "platform/codesign/signature_blob.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/codesign/digest.h"

namespace vorne::codesign_detail {
namespace {

// Bounds the loop in SignatureBlob::parse. Six slot types exist and duplicates are refused, so a
// count from 7 to 16 still fails inside the loop.
constexpr std::uint32_t kMaxSlots = 16;

// An embedded NUL is refused because code that treats the name as a C string would see a shorter
// name than code that compares the whole string.
bool validName(const std::string& s, bool mayBeEmpty) {
  if (s.empty()) return mayBeEmpty;
  return s.find('\0') == std::string::npos;
}

// No length is written: the reader derives it from the directory's hash type.
void writeOptionalHash(ByteWriter& w, const std::optional<Bytes>& hash) {
  w.u8(hash ? 1 : 0);
  if (hash) w.bytes(*hash);
}

// A presence byte above 1 is refused, so each state has a single encoding. The output changes only
// on success.
bool readOptionalHash(ByteReader& r, std::size_t size, std::optional<Bytes>& out) {
  std::uint8_t present = 0;
  if (!r.u8(present) || present > 1) return false;
  if (present == 0) {
    out.reset();
    return true;
  }
  std::span<const std::uint8_t> raw;
  if (!r.bytes(size, raw)) return false;
  out = Bytes(raw.begin(), raw.end());
  return true;
}

// A sealed component must be present exactly when its hash is, and match it.
CodeSignStatus checkComponent(const std::optional<Bytes>& component, const std::optional<Bytes>& hash,
                              std::uint32_t hashType) {
  // Both absent is fine, as in a signature without entitlements. One without the other is a
  // structural error, whereas a differing hash below means the content was changed.
  if (component.has_value() != hash.has_value()) return kStatusSignatureMalformed;
  if (component && digest(hashType, *component) != *hash) return kStatusCodeModified;
  return kStatusSuccess;
}

// Tells whether two directories describe the same code. Hash values differ by algorithm, so only
// their presence is compared. Page counts need no check, since parse derives them from the code
// limit and page size compared here.
bool sameSubject(const CodeDirectory& a, const CodeDirectory& b) {
  return a.flags == b.flags && a.pageSize == b.pageSize && a.codeLimit == b.codeLimit &&
         a.platformIdentifier == b.platformIdentifier && a.identifier == b.identifier &&
         a.teamIdentifier == b.teamIdentifier && a.architecture == b.architecture &&
         a.infoPlistHash.has_value() == b.infoPlistHash.has_value() &&
         a.entitlementsHash.has_value() == b.entitlementsHash.has_value() &&
         a.requirementsHash.has_value() == b.requirementsHash.has_value();
}

}  // namespace

// Packs the hashes back to back, so hash i starts at i * hashSize_: three 20-byte hashes take 60
// bytes and the last begins at 40. That only works with one common size, hence the throw. An empty
// list gets hash size 0.
PageHashList::PageHashList(const std::vector<Bytes>& hashes) : count_(hashes.size()) {
  hashSize_ = hashes.empty() ? 0 : hashes.front().size();
  bytes_.reserve(hashSize_ * count_);
  for (const Bytes& hash : hashes) {
    if (hash.size() != hashSize_) throw std::invalid_argument("page hashes of different sizes");
    bytes_.insert(bytes_.end(), hash.begin(), hash.end());
  }
}

void PageHashList::assign(std::size_t count, const Bytes& hash) {
  hashSize_ = hash.size();
  count_ = count;
  bytes_.clear();
  bytes_.reserve(hashSize_ * count_);
  for (std::size_t i = 0; i < count; ++i) bytes_.insert(bytes_.end(), hash.begin(), hash.end());
}

// The size is checked before any member changes, so a throw leaves the list as it was.
// CodeDirectory::parse has already matched the byte count when it calls this.
void PageHashList::assign(std::size_t hashSize, std::size_t count, std::span<const std::uint8_t> bytes) {
  if (bytes.size() != hashSize * count) throw std::invalid_argument("page hash bytes of the wrong size");
  hashSize_ = hashSize;
  count_ = count;
  bytes_.assign(bytes.begin(), bytes.end());
}

// The cdhash is a digest over directory bytes, so any change to field order or width here changes
// the cdhash as well as the format.
Bytes CodeDirectory::serialize() const {
  ByteWriter w;
  w.u32(kCodeDirectoryMagic);
  w.u8(static_cast<std::uint8_t>(hashType));
  w.u8(static_cast<std::uint8_t>(digestSize(hashType)));
  // Reserved; parse refuses anything but zero.
  w.u16(0);
  w.u32(flags);
  w.u32(pageSize);
  w.u64(codeLimit);
  w.u8(platformIdentifier ? 1 : 0);
  // Written even when there is no platform identifier, as 0, and parse reads it regardless of the
  // flag. The team identifier below is left out entirely when absent.
  w.u32(platformIdentifier.value_or(0));
  w.string(identifier);
  w.u8(teamIdentifier ? 1 : 0);
  if (teamIdentifier) w.string(*teamIdentifier);
  w.string(architecture);
  writeOptionalHash(w, infoPlistHash);
  writeOptionalHash(w, entitlementsHash);
  writeOptionalHash(w, requirementsHash);
  w.u32(static_cast<std::uint32_t>(pageHashes.size()));
  w.bytes(pageHashes.bytes());
  return w.take();
}

// Fills a local directory and moves it to the output at the very end, so a failed parse leaves the
// caller's object untouched.
CodeSignStatus CodeDirectory::parse(std::span<const std::uint8_t> bytes, CodeDirectory& out) {
  ByteReader r(bytes);
  CodeDirectory cd;
  std::uint32_t magic = 0, platform = 0, pageCount = 0;
  std::uint8_t hashType = 0, hashSize = 0, hasPlatform = 0, hasTeam = 0;
  std::uint16_t reserved = 0;
  // The reads run left to right and stop at the first failure, so the order of these conditions is
  // the order of the fields.
  if (!r.u32(magic) || magic != kCodeDirectoryMagic || !r.u8(hashType) || !r.u8(hashSize) || !r.u16(reserved) ||
      reserved != 0 || !r.u32(cd.flags) || !r.u32(cd.pageSize) || !r.u64(cd.codeLimit) || !r.u8(hasPlatform) ||
      hasPlatform > 1 || !r.u32(platform)) {
    return kStatusSignatureMalformed;
  }
  cd.hashType = hashType;
  const std::size_t size = digestSize(cd.hashType);
  // The stored hash size must agree with the hash type, because every hash below is read with that
  // size. Only one page size is accepted, which also fixes the divisor used for the page count.
  if (size == 0 || hashSize != size || cd.pageSize != kPageSize) return kStatusSignatureMalformed;
  if (hasPlatform) cd.platformIdentifier = platform;
  if (!r.string(kMaxNameLength, cd.identifier) || !validName(cd.identifier, false) || !r.u8(hasTeam) || hasTeam > 1) {
    return kStatusSignatureMalformed;
  }
  if (hasTeam) {
    std::string team;
    if (!r.string(kMaxNameLength, team) || !validName(team, false)) return kStatusSignatureMalformed;
    cd.teamIdentifier = std::move(team);
  }
  // Unlike the identifier and team, the architecture may be empty.
  if (!r.string(64, cd.architecture) || !validName(cd.architecture, true) ||
      !readOptionalHash(r, size, cd.infoPlistHash) || !readOptionalHash(r, size, cd.entitlementsHash) ||
      !readOptionalHash(r, size, cd.requirementsHash) || !r.u32(pageCount)) {
    return kStatusSignatureMalformed;
  }
  // The page count follows from the code limit; checking it first also keeps a
  // forged count from reserving memory the bytes do not back.
  const std::uint64_t expectedPages = cd.codeLimit / cd.pageSize + (cd.codeLimit % cd.pageSize != 0 ? 1 : 0);
  // A partial last page counts as a page: a limit of two pages and one byte expects 3, a limit of
  // 0 expects none. The remaining bytes must match exactly, so 3 SHA-1 pages need 60 bytes and
  // nothing after them.
  if (pageCount != expectedPages || r.remaining() != static_cast<std::size_t>(pageCount) * size) {
    return kStatusSignatureMalformed;
  }
  std::span<const std::uint8_t> raw;
  if (!r.bytes(static_cast<std::size_t>(pageCount) * size, raw)) return kStatusSignatureMalformed;
  cd.pageHashes.assign(size, pageCount, raw);
  if (!r.atEnd()) return kStatusSignatureMalformed;
  out = std::move(cd);
  return kStatusSuccess;
}

// Writes the stored directory bytes, not the parsed directorySHA1 and directorySHA256. After
// editing a parsed directory, serialize it back into its byte field first or the edit is lost. The
// list holds pointers into this object and exists because the slot count precedes the slots.
Bytes SignatureBlob::serialize() const {
  std::vector<std::pair<std::uint32_t, const Bytes*>> slots;
  if (codeDirectorySHA1) slots.emplace_back(kSlotCodeDirectorySHA1, &*codeDirectorySHA1);
  if (codeDirectorySHA256) slots.emplace_back(kSlotCodeDirectorySHA256, &*codeDirectorySHA256);
  if (infoPlist) slots.emplace_back(kSlotInfoPlist, &*infoPlist);
  if (entitlements) slots.emplace_back(kSlotEntitlements, &*entitlements);
  if (requirements) slots.emplace_back(kSlotRequirements, &*requirements);
  if (cms) slots.emplace_back(kSlotCms, &*cms);
  ByteWriter w;
  w.u32(kBlobMagic);
  w.u32(static_cast<std::uint32_t>(slots.size()));
  for (const auto& [type, payload] : slots) {
    w.u32(type);
    w.u32(static_cast<std::uint32_t>(payload->size()));
    w.bytes(*payload);
  }
  return w.take();
}

// Splits the blob into slots, then parses the directories, then checks the components against
// them. The output is assigned only when all of it holds.
CodeSignStatus SignatureBlob::parse(std::span<const std::uint8_t> bytes, SignatureBlob& out) {
  if (bytes.size() > kMaxBlobSize) return kStatusSignatureMalformed;
  ByteReader r(bytes);
  std::uint32_t magic = 0, count = 0;
  if (!r.u32(magic) || magic != kBlobMagic || !r.u32(count) || count == 0 || count > kMaxSlots) {
    return kStatusSignatureMalformed;
  }
  SignatureBlob blob;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t type = 0, length = 0;
    std::span<const std::uint8_t> payload;
    if (!r.u32(type) || !r.u32(length) || !r.bytes(length, payload)) return kStatusSignatureMalformed;
    std::optional<Bytes>* slot = nullptr;
    switch (type) {
      case kSlotCodeDirectorySHA1: slot = &blob.codeDirectorySHA1; break;
      case kSlotCodeDirectorySHA256: slot = &blob.codeDirectorySHA256; break;
      case kSlotInfoPlist: slot = &blob.infoPlist; break;
      case kSlotEntitlements: slot = &blob.entitlements; break;
      case kSlotRequirements: slot = &blob.requirements; break;
      case kSlotCms: slot = &blob.cms; break;
      // An unknown slot is refused, not skipped, so no blob parses with content that nothing here
      // accounts for.
      default: return kStatusSignatureMalformed;
    }
    const bool isDirectory = type == kSlotCodeDirectorySHA1 || type == kSlotCodeDirectorySHA256;
    // A second slot of the same type is refused, so there is never a choice between two payloads.
    // Directories are exempt from the component limit because their page hashes grow with the
    // code; the blob limit still covers them.
    if (slot->has_value() || (!isDirectory && length > kMaxComponentSize)) return kStatusSignatureMalformed;
    *slot = Bytes(payload.begin(), payload.end());
  }
  // The SHA-256 directory is mandatory, the SHA-1 one optional.
  if (!r.atEnd() || !blob.codeDirectorySHA256) return kStatusSignatureMalformed;

  CodeSignStatus status = CodeDirectory::parse(*blob.codeDirectorySHA256, blob.directorySHA256);
  // The hash type inside a directory must fit the slot it came from: 2 here, 1 for the SHA-1 slot.
  if (status != kStatusSuccess || blob.directorySHA256.hashType != 2) return kStatusSignatureMalformed;
  if (blob.codeDirectorySHA1) {
    CodeDirectory sha1;
    status = CodeDirectory::parse(*blob.codeDirectorySHA1, sha1);
    if (status != kStatusSuccess || sha1.hashType != 1 || !sameSubject(sha1, blob.directorySHA256)) {
      return kStatusSignatureMalformed;
    }
    blob.directorySHA1 = std::move(sha1);
  }
  // The comparison below fails when both sides agree: flag set with a CMS present, or flag clear
  // with none.
  const CodeDirectory& cd = blob.directorySHA256;
  // An ad hoc signature carries no CMS; any other needs one.
  if (((cd.flags & 0x2) != 0) == blob.cms.has_value()) return kStatusSignatureMalformed;
  // Components are checked against both directories, each with its own digest; the null entry
  // stands for an absent SHA-1 directory.
  for (const CodeDirectory* d : {&blob.directorySHA256, blob.directorySHA1 ? &*blob.directorySHA1 : nullptr}) {
    if (d == nullptr) continue;
    if ((status = checkComponent(blob.infoPlist, d->infoPlistHash, d->hashType)) != kStatusSuccess ||
        (status = checkComponent(blob.entitlements, d->entitlementsHash, d->hashType)) != kStatusSuccess ||
        (status = checkComponent(blob.requirements, d->requirementsHash, d->hashType)) != kStatusSuccess) {
      return status;
    }
  }
  out = std::move(blob);
  return kStatusSuccess;
}

// Needs only the file's size and its last kTrailerSize bytes. Without the magic the file counts as
// unsigned; with the magic but an impossible length it is malformed.
CodeSignStatus locateEmbeddedSignature(std::uint64_t fileSize, std::span<const std::uint8_t> lastBytes,
                                       EmbeddedLocation& out) {
  if (fileSize < kTrailerSize || lastBytes.size() != kTrailerSize ||
      std::memcmp(lastBytes.data(), kTrailerMagic, sizeof kTrailerMagic) != 0) {
    return kStatusUnsigned;
  }
  ByteReader r(lastBytes.subspan(sizeof kTrailerMagic));
  std::uint64_t length = 0;
  r.u64(length);
  // The subtraction cannot wrap, since files shorter than a trailer returned above.
  if (length == 0 || length > kMaxBlobSize || length > fileSize - kTrailerSize) return kStatusSignatureMalformed;
  out.blobLength = length;
  // The code is what precedes the blob: in a 10000-byte file with a 600-byte blob, it is 9400
  // bytes less the trailer.
  out.codeLimit = fileSize - kTrailerSize - length;
  return kStatusSuccess;
}

// The length counts the blob alone, without the trailer, as locateEmbeddedSignature expects.
Bytes makeTrailer(std::uint64_t blobLength) {
  ByteWriter w;
  w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(kTrailerMagic), sizeof kTrailerMagic));
  w.u64(blobLength);
  return w.take();
}

// Cuts the digest to 20 bytes, so a 32-byte SHA-256 digest loses its last 12 and a SHA-1 digest
// stays whole. Both kinds of cdhash thus have the same length.
Bytes cdhashOf(std::uint32_t hashType, std::span<const std::uint8_t> directoryBytes) {
  Bytes hash = digest(hashType, directoryBytes);
  hash.resize(20);
  return hash;
}

}  // namespace vorne::codesign_detail
