// What binds a signature to its code beyond the CMS over the SHA-256
// directory: the signed cdhash list, the order in which a check refuses, the
// size of code it agrees to hash, and bytes found after the signature.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "platform/codesign/cdhash_attribute.h"
#include "platform/codesign/signature_blob.h"
#include "platform/codesign/signer.h"
#include "platform/codesign/test_support.h"

namespace vorne::codesign_test {
namespace {

using namespace codesign_detail;

using SignatureBindingTest = CodeSigningTest;

Bytes readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The embedded signature of a signed file, taken apart.
SignatureBlob blobOf(const Bytes& file, EmbeddedLocation& location) {
  EXPECT_EQ(locateEmbeddedSignature(file.size(), std::span(file).last(kTrailerSize), location), kStatusSuccess);
  SignatureBlob blob;
  EXPECT_EQ(SignatureBlob::parse(std::span(file).subspan(location.codeLimit, location.blobLength), blob),
            kStatusSuccess);
  return blob;
}

// The file's code followed by `blob` as its signature.
void replaceSignature(const std::filesystem::path& path, const SignatureBlob& blob) {
  Bytes file = readAll(path);
  EmbeddedLocation location;
  blobOf(file, location);
  file.resize(location.codeLimit);
  const Bytes bytes = blob.serialize();
  file.insert(file.end(), bytes.begin(), bytes.end());
  const Bytes trailer = makeTrailer(bytes.size());
  file.insert(file.end(), trailer.begin(), trailer.end());
  writeAll(path, file);
}

// Removing the SHA-1 directory, or changing it, must not leave a valid file
// whose SHA-1 cdhash is no longer reported or no longer the revoked one.
TEST_F(SignatureBindingTest, EveryCodeDirectoryIsBoundByTheSignedCdHashList) {
  const auto original = program("signed");
  ASSERT_EQ(sign(original, maker()), kStatusSuccess);
  const SigningInformation info = information(original);
  ASSERT_EQ(info.cdhashes.size(), 2u);
  ASSERT_EQ(revokeCdHash(info.cdhashes.front().bytes, paths_), kStatusSuccess);  // the SHA-1 one
  ASSERT_EQ(validity(original), kStatusRevoked);

  struct Case {
    const char* name;
    void (*change)(SignatureBlob&);
  };
  const Case cases[] = {
      {"SHA-1 directory removed",
       [](SignatureBlob& blob) {
         blob.codeDirectorySHA1.reset();
         blob.directorySHA1.reset();
       }},
      {"SHA-1 page hash changed",
       [](SignatureBlob& blob) {
         blob.directorySHA1->pageHashes[0][0] ^= 0x01;
         blob.codeDirectorySHA1 = blob.directorySHA1->serialize();
       }},
      {"SHA-1 directory of other code",
       [](SignatureBlob& blob) {
         blob.directorySHA1->identifier = "com.orvel.other";
         blob.codeDirectorySHA1 = blob.directorySHA1->serialize();
         blob.directorySHA256.identifier = "com.orvel.other";  // agree, so that the blob still parses
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto copy = dir_ / "copy";
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    const Bytes file = readAll(copy);
    EmbeddedLocation location;
    SignatureBlob blob = blobOf(file, location);
    c.change(blob);
    replaceSignature(copy, blob);
    const CodeSignStatus status = validity(copy);
    EXPECT_TRUE(status == kStatusSignatureInvalid || status == kStatusSignatureMalformed) << status;
    EXPECT_NE(validity(copy, kCheckBasicValidation), kStatusSuccess);
  }
}

TEST_F(SignatureBindingTest, TheSignatureCarriesEveryDirectorysCdHash) {
  const auto path = program("signed");
  ASSERT_EQ(sign(path, maker()), kStatusSuccess);
  EmbeddedLocation location;
  const SignatureBlob blob = blobOf(readAll(path), location);
  CmsPtr cms = parseCms(*blob.cms);
  ASSERT_TRUE(cms);
  std::vector<SignedCdHash> carried;
  ASSERT_TRUE(readCdHashesAttribute(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0), carried));
  std::vector<SignedCdHash> reported;
  for (const CdHash& cdhash : information(path).cdhashes) reported.push_back({cdhash.digestType, cdhash.bytes});
  EXPECT_EQ(carried, reported);
}

// A signer whose SHA-1 page hashes were wrong from the start: the signed list
// names that directory, so only a check of every directory sees it.
TEST_F(SignatureBindingTest, EveryDirectorysPagesAreRehashedOnlyWhenAskedFor) {
  const auto path = program("signed");
  ASSERT_EQ(sign(path, maker()), kStatusSuccess);
  EmbeddedLocation location;
  SignatureBlob blob = blobOf(readAll(path), location);
  blob.directorySHA1->pageHashes.back()[3] ^= 0x01;
  blob.codeDirectorySHA1 = blob.directorySHA1->serialize();
  std::string diagnostic;
  ASSERT_EQ(signDirectories(maker()->impl(), blob, &diagnostic), kStatusSuccess) << diagnostic;
  replaceSignature(path, blob);

  EXPECT_EQ(validity(path, kCheckEnforceRevocation, "anchor orvel"), kStatusSuccess);
  EXPECT_EQ(validity(path, kCheckEnforceRevocation | kCheckEveryCodeDirectory), kStatusCodeModified);
}

// Checks that need no page decide first: a file that fails one of them and
// also has changed code reports the cheap failure.
TEST_F(SignatureBindingTest, WhatCannotPassIsRefusedBeforeThePagesDecide) {
  const auto foreignSigned = program("foreign");
  ASSERT_EQ(sign(foreignSigned, foreign()), kStatusSuccess);
  const auto adhoc = program("adhoc");
  ASSERT_EQ(sign(adhoc, nullptr), kStatusSuccess);
  const auto revoked = program("revoked");
  ASSERT_EQ(sign(revoked, maker()), kStatusSuccess);
  ASSERT_EQ(revokeCdHash(information(revoked).uniqueCdHash->bytes, paths_), kStatusSuccess);
  const auto named = program("named");
  ASSERT_EQ(sign(named, maker(), "com.orvel.named"), kStatusSuccess);

  struct Case {
    std::filesystem::path path;
    const char* requirement;
    CodeSignStatus expected;
  };
  const Case cases[] = {
      {foreignSigned, nullptr, kStatusUntrustedChain},
      {adhoc, "anchor orvel", kStatusRequirementUnsatisfied},
      {revoked, nullptr, kStatusRevoked},
      {named, "identifier \"com.orvel.other\"", kStatusRequirementUnsatisfied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    std::fstream file(c.path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    file.put('\x7f');
    file.close();
    EXPECT_EQ(validity(c.path, kCheckEnforceRevocation, c.requirement), c.expected);
  }
}

// A signature that claims more code than the service hashes is refused at
// once, while its signing information stays readable. The file is sparse.
TEST_F(SignatureBindingTest, CodeAboveTheSizeLimitIsRefusedUnhashed) {
  const std::uint64_t codeLimit = kMaxCodeSize + 4096;
  CodeDirectory cd;
  cd.hashType = kDigestSHA256;
  cd.flags = kCodeDirectoryAdhoc;
  cd.codeLimit = codeLimit;
  cd.identifier = "com.example.huge";
  cd.pageHashes.assign(codeLimit / kPageSize, Bytes(32, 0));
  SignatureBlob blob;
  blob.codeDirectorySHA256 = cd.serialize();
  const Bytes bytes = blob.serialize();
  const Bytes trailer = makeTrailer(bytes.size());

  const auto path = dir_ / "huge";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(codeLimit)),
            static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(::pwrite(fd, trailer.data(), trailer.size(), static_cast<off_t>(codeLimit + bytes.size())),
            static_cast<ssize_t>(trailer.size()));
  ::close(fd);

  EXPECT_EQ(validity(path), kStatusSignatureMalformed);
  EXPECT_EQ(information(path).identifier, "com.example.huge");
  std::shared_ptr<StaticCode> code;
  ASSERT_EQ(StaticCode::create(path, "", code, paths_), kStatusSuccess);
  EXPECT_EQ(code->attachOpaqueSignature("ADHOC"), kStatusSignatureMalformed);
}

// Bytes after the trailer leave the signature readable: the code is
// reported as modified, not as code without a signature.
TEST_F(SignatureBindingTest, BytesAppendedAfterTheSignatureAreAChange) {
  const auto original = program("signed");
  ASSERT_EQ(sign(original, maker()), kStatusSuccess);
  for (const std::size_t appended : {std::size_t{1}, std::size_t{16}, std::size_t{100000}}) {
    SCOPED_TRACE(appended);
    const auto copy = dir_ / ("appended-" + std::to_string(appended));
    std::filesystem::copy_file(original, copy);
    std::ofstream(copy, std::ios::binary | std::ios::app) << std::string(appended, 'A');
    EXPECT_EQ(validity(copy), kStatusCodeModified);
    EXPECT_EQ(validity(copy, kCheckBasicValidation), kStatusCodeModified);
    EXPECT_EQ(information(copy).identifier, "com.orvel.test");
  }

  // A file that only holds the trailer's magic among its bytes is unsigned.
  const auto plain = writeFile("plain", std::string("data VRNSIG01") + std::string(40, '\xff') + "VRNSIG01tail");
  EXPECT_EQ(validity(plain), kStatusUnsigned);
  EXPECT_FALSE(information(plain).isSigned());
}

}  // namespace
}  // namespace vorne::codesign_test
