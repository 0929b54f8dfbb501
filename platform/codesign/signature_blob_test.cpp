/*
 * Checks the signature container in both directions: a blob built here must parse back to the same
 * bytes, and a damaged one must get the right status. The helpers build on one another: someCode
 * makes the program bytes, directory hashes them into a code directory, and validBlob serializes a
 * SHA-1 and a SHA-256 directory around one information list. Tests then alter either the
 * serialized bytes or the fields before serializing, depending on which check has to catch the
 * change. Trailer location and cdhash cutting are tested without a blob.
 */
#include "platform/codesign/signature_blob.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/codesign/digest.h"

namespace vorne::codesign_detail {
namespace {

// i * 31 cut to a byte repeats every 256 positions, so full 4096-byte pages of this code are
// identical and hash alike. A test that must tell pages apart needs other bytes.
Bytes someCode(std::size_t size) {
  Bytes code(size);
  for (std::size_t i = 0; i < size; ++i) code[i] = static_cast<std::uint8_t>(i * 31);
  return code;
}

CodeDirectory directory(std::uint32_t hashType, const Bytes& code, const Bytes& plist) {
  CodeDirectory cd;
  cd.hashType = hashType;
  cd.flags = 0x2;
  cd.codeLimit = code.size();
  cd.identifier = "com.orvel.test";
  cd.architecture = "x86_64";
  cd.infoPlistHash = digest(hashType, plist);
  cd.pageHashes = pageHashes(hashType, code, kPageSize);
  return cd;
}

// The 10000 bytes make three pages: two of 4096 and a rest of 1808. Both directories are made from
// the same code and list, since parse refuses a pair that disagrees.
SignatureBlob validBlob() {
  const Bytes code = someCode(10000);
  const Bytes plist = {'<', 'p', '/', '>'};
  SignatureBlob blob;
  blob.codeDirectorySHA1 = directory(1, code, plist).serialize();
  blob.codeDirectorySHA256 = directory(2, code, plist).serialize();
  blob.infoPlist = plist;
  return blob;
}

// Overwrites four bytes in place, low byte first: 512 becomes 00 02 00 00. The bytes must already
// reach offset + 4.
void putU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(SignatureBlobTest, RoundTrips) {
  const Bytes bytes = validBlob().serialize();
  SignatureBlob parsed;
  ASSERT_EQ(SignatureBlob::parse(bytes, parsed), kStatusSuccess);
  EXPECT_EQ(parsed.directorySHA256.identifier, "com.orvel.test");
  EXPECT_EQ(parsed.directorySHA256.pageHashes.size(), 3u);
  ASSERT_TRUE(parsed.directorySHA1);
  EXPECT_EQ(parsed.directorySHA1->pageHashes[0].size(), 20u);
  EXPECT_EQ(parsed.serialize(), bytes);
}

TEST(SignatureBlobTest, RefusesMalformedBlobs) {
  const Bytes good = validBlob().serialize();
  // Offsets follow the layout: the slot count is at 4, the first slot's type at 8, its length at
  // 12 and its payload at 16. The first slot is the SHA-1 directory, so 16 + 4 is its hash type
  // and 16 + 12 its page size, and giving that slot the SHA-256 type makes two slots of one type.
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> damages = {
      {"empty", [](Bytes& b) { b.clear(); }},
      {"truncated", [](Bytes& b) { b.resize(b.size() - 1); }},
      {"trailing byte", [](Bytes& b) { b.push_back(0); }},
      {"bad magic", [](Bytes& b) { b[0] ^= 1; }},
      {"zero slots", [](Bytes& b) { putU32(b, 4, 0); }},
      {"too many slots", [](Bytes& b) { putU32(b, 4, 1000); }},
      {"first slot length past the end", [](Bytes& b) { putU32(b, 12, 0xffffffff); }},
      {"unknown slot type", [](Bytes& b) { putU32(b, 8, 99); }},
      {"duplicate slot", [](Bytes& b) { putU32(b, 8, kSlotCodeDirectorySHA256); }},
      {"code directory hash type", [](Bytes& b) { b[16 + 4] = 7; }},
      {"code directory page size", [](Bytes& b) { putU32(b, 16 + 12, 512); }},
  };
  for (const auto& [name, damage] : damages) {
    Bytes bytes = good;
    damage(bytes);
    SignatureBlob parsed;
    EXPECT_EQ(SignatureBlob::parse(bytes, parsed), kStatusSignatureMalformed) << name;
  }
}

TEST(SignatureBlobTest, ChecksDirectoriesAgainstEachOtherAndComponents) {
  SignatureBlob blob = validBlob();
  SignatureBlob parsed;

  // A component that no longer matches its hash counts as modified code, while a hash without its
  // component, below, is a structural error.
  SignatureBlob changedComponent = blob;
  changedComponent.infoPlist->push_back('x');
  EXPECT_EQ(SignatureBlob::parse(changedComponent.serialize(), parsed), kStatusCodeModified);

  SignatureBlob missingComponent = blob;
  missingComponent.infoPlist.reset();
  EXPECT_EQ(SignatureBlob::parse(missingComponent.serialize(), parsed), kStatusSignatureMalformed);

  SignatureBlob disagreeing = blob;
  CodeDirectory other;
  ASSERT_EQ(CodeDirectory::parse(*blob.codeDirectorySHA1, other), kStatusSuccess);
  other.identifier = "com.someone.else";
  disagreeing.codeDirectorySHA1 = other.serialize();
  EXPECT_EQ(SignatureBlob::parse(disagreeing.serialize(), parsed), kStatusSignatureMalformed);

  // Each directory is intact, but its hash type contradicts the slot it sits in.
  SignatureBlob swapped = blob;
  std::swap(swapped.codeDirectorySHA1, swapped.codeDirectorySHA256);
  EXPECT_EQ(SignatureBlob::parse(swapped.serialize(), parsed), kStatusSignatureMalformed);

  SignatureBlob adhocWithCms = blob;
  adhocWithCms.cms = Bytes{1, 2, 3};
  EXPECT_EQ(SignatureBlob::parse(adhocWithCms.serialize(), parsed), kStatusSignatureMalformed);

  CodeDirectory wrongPages;
  ASSERT_EQ(CodeDirectory::parse(*blob.codeDirectorySHA256, wrongPages), kStatusSuccess);
  // The limit grows from 10000 to 14096, which needs four page hashes, while the directory still
  // holds three.
  wrongPages.codeLimit += 4096;
  EXPECT_EQ(CodeDirectory::parse(wrongPages.serialize(), wrongPages), kStatusSignatureMalformed);
}

TEST(SignatureBlobTest, LocatesTheTrailer) {
  EmbeddedLocation location;
  const Bytes trailer = makeTrailer(100);
  EXPECT_EQ(locateEmbeddedSignature(1000, trailer, location), kStatusSuccess);
  EXPECT_EQ(location.codeLimit, 1000u - 16 - 100);
  EXPECT_EQ(locateEmbeddedSignature(116, trailer, location), kStatusSuccess);
  EXPECT_EQ(location.codeLimit, 0u);
  EXPECT_EQ(locateEmbeddedSignature(115, trailer, location), kStatusSignatureMalformed) << "points before the file";
  EXPECT_EQ(locateEmbeddedSignature(1000, makeTrailer(0), location), kStatusSignatureMalformed);
  // The huge file size keeps the blob inside the file, so the refusal does not come from a trailer
  // that points before the start.
  EXPECT_EQ(locateEmbeddedSignature(1ull << 40, makeTrailer(kMaxBlobSize + 1), location), kStatusSignatureMalformed);
  EXPECT_EQ(locateEmbeddedSignature(1000, Bytes(16, 0), location), kStatusUnsigned);
  EXPECT_EQ(locateEmbeddedSignature(10, trailer, location), kStatusUnsigned) << "shorter than a trailer";
}

TEST(SignatureBlobTest, CdHashIsTheDigestCutTo20Bytes) {
  const Bytes directory = {1, 2, 3};
  const Bytes full = sha256(directory);
  EXPECT_EQ(cdhashOf(2, directory), Bytes(full.begin(), full.begin() + 20));
  EXPECT_EQ(toHex(Bytes{0x0a, 0xff}), "0aff");
}

}  // namespace
}  // namespace vorne::codesign_detail
