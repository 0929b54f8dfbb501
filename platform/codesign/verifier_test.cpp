// Full verification of code larger than one slice of the page check, a page
// hash of the SHA-1 directory alone gone wrong, and trust settings that change
// between two verifications in one process.

#include <openssl/pem.h>

#include <algorithm>
#include <fstream>

#include "platform/codesign/digest.h"
#include "platform/codesign/signature_blob.h"
#include "platform/codesign/test_support.h"
#include "platform/codesign/trust_store.h"
#include "platform/codesign/verifier.h"

namespace vorne::codesign_test {
namespace {

using namespace codesign_detail;

using VerifierTest = CodeSigningTest;

// Three slices of 64 pages and a short last page.
constexpr std::size_t kLargeSize = 2 * 64 * 4096 + 64 * 4096 / 2 + 123;

std::string largeContent() {
  std::string content(kLargeSize, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + i / 4096);
  return content;
}

void flipByte(const std::filesystem::path& path, std::uint64_t offset) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  file.get(c);
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(static_cast<char>(c ^ 0x01));
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The PEM text of the same certificate with one bit of its public key changed.
std::string withPublicKeyBitFlipped(const std::string& pem) {
  const auto certificates = readCertificates(std::span(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size()));
  if (certificates.empty()) return pem;
  Bytes der = derOf(certificates.front().get());
  const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(certificates.front().get());
  const auto at = std::search(der.begin(), der.end(), key->data, key->data + key->length);
  if (at == der.end()) return pem;
  at[key->length / 2] ^= 0x01;
  BioPtr out(BIO_new(BIO_s_mem()));
  PEM_write_bio(out.get(), "CERTIFICATE", "", der.data(), static_cast<long>(der.size()));
  char* text = nullptr;
  const long length = BIO_get_mem_data(out.get(), &text);
  return std::string(text, static_cast<std::size_t>(length));
}

TEST_F(VerifierTest, EveryPageOfEverySliceIsRehashed) {
  const auto original = writeFile("large", largeContent());
  ASSERT_EQ(sign(original, maker()), kStatusSuccess);
  ASSERT_EQ(validity(original), kStatusSuccess);
  for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{64 * 4096 - 1}, std::uint64_t{64 * 4096},
                               std::uint64_t{150 * 4096 + 7}, std::uint64_t{kLargeSize - 1}}) {
    SCOPED_TRACE(offset);
    const auto copy = dir_ / ("changed-" + std::to_string(offset));
    std::filesystem::copy_file(original, copy);
    flipByte(copy, offset);
    EXPECT_EQ(validity(copy), kStatusCodeModified);
    EXPECT_EQ(validity(copy, kCheckBasicValidation), kStatusSuccess);
  }
}

// The SHA-1 directory is not what the CMS signs, but its cdhash is reported
// and looked up, so its pages must hold as well as the SHA-256 ones.
TEST_F(VerifierTest, AWrongPageHashInTheSha1DirectoryAloneIsAChange) {
  const auto path = writeFile("sha1", largeContent());
  ASSERT_EQ(sign(path, nullptr), kStatusSuccess);
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EmbeddedLocation location;
  ASSERT_EQ(locateEmbeddedSignature(file.size(), std::span(file).last(kTrailerSize), location), kStatusSuccess);
  SignatureBlob blob;
  ASSERT_EQ(SignatureBlob::parse(std::span(file).subspan(location.codeLimit, location.blobLength), blob),
            kStatusSuccess);
  ASSERT_TRUE(blob.directorySHA1);
  blob.directorySHA1->pageHashes[130][0] ^= 0x01;
  blob.codeDirectorySHA1 = blob.directorySHA1->serialize();
  const Bytes forged = blob.serialize();
  file.resize(location.codeLimit);
  file.insert(file.end(), forged.begin(), forged.end());
  const Bytes trailer = makeTrailer(forged.size());
  file.insert(file.end(), trailer.begin(), trailer.end());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

  EXPECT_EQ(validity(path, kCheckBasicValidation), kStatusSuccess) << "the container itself is well formed";
  EXPECT_EQ(validity(path), kStatusCodeModified);
}

// The parsed trust store is kept between verifications; a change to its files
// counts from the next one on, also one that keeps every file's size.
TEST_F(VerifierTest, ChangesToTheTrustStoreCountAtOnce) {
  const auto path = program("maker");
  ASSERT_EQ(sign(path, maker()), kStatusSuccess);
  const auto root = dir_ / "trust" / "orvel-root.pem";
  ASSERT_EQ(validity(path, 0, "anchor orvel"), kStatusSuccess);

  std::filesystem::copy_file(kPki / "foreign-root.pem", root, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(validity(path, 0, "anchor orvel"), kStatusUntrustedChain);

  // The maker's root back, then rewritten in place with one bit of its
  // public key changed: same name, same size.
  std::filesystem::copy_file(kPki / "orvel-root.pem", root, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(validity(path, 0, "anchor orvel"), kStatusSuccess);
  const std::string original = readText(root);
  const std::string damaged = withPublicKeyBitFlipped(original);
  ASSERT_EQ(damaged.size(), original.size());
  ASSERT_NE(damaged, original);
  std::ofstream(root, std::ios::binary | std::ios::in | std::ios::out) << damaged;
  EXPECT_EQ(validity(path, 0, "anchor orvel"), kStatusUntrustedChain);
  std::ofstream(root, std::ios::binary | std::ios::in | std::ios::out) << original;
  EXPECT_EQ(validity(path, 0, "anchor orvel"), kStatusSuccess);

  // An anchor given and taken away again.
  const auto foreignSigned = program("foreign");
  ASSERT_EQ(sign(foreignSigned, foreign()), kStatusSuccess);
  EXPECT_EQ(validity(foreignSigned), kStatusUntrustedChain);
  const auto anchor = dir_ / "trust" / "anchors" / "foreign-root.pem";
  std::filesystem::copy_file(kPki / "foreign-root.pem", anchor);
  EXPECT_EQ(validity(foreignSigned), kStatusSuccess);
  std::filesystem::remove(anchor);
  EXPECT_EQ(validity(foreignSigned), kStatusUntrustedChain);

  // The same files in another folder are another store.
  std::filesystem::create_directories(dir_ / "other-trust");
  std::filesystem::copy_file(kPki / "foreign-root.pem", dir_ / "other-trust" / "orvel-root.pem");
  std::shared_ptr<StaticCode> code;
  ASSERT_EQ(StaticCode::create(path, "", code, {dir_ / "other-trust", dir_ / "db"}), kStatusSuccess);
  EXPECT_EQ(code->checkValidity(0), kStatusUntrustedChain);
  EXPECT_EQ(validity(path, 0, "anchor orvel"), kStatusSuccess);
}

// The revocation list is kept parsed like the trust store; rewriting it in
// place at the same size, faster than file times advance, still counts.
TEST_F(VerifierTest, ChangesToTheRevocationListCountAtOnce) {
  const auto first = program("first");
  const auto second = program("second", "/bin/false");
  ASSERT_EQ(sign(first, maker()), kStatusSuccess);
  ASSERT_EQ(sign(second, maker()), kStatusSuccess);
  const std::string firstLine = "cdhash " + information(first).uniqueCdHash->hex() + "\n";
  const std::string secondLine = "cdhash " + information(second).uniqueCdHash->hex() + "\n";
  const auto list = dir_ / "db" / "revocations";
  std::filesystem::create_directories(list.parent_path());

  std::ofstream(list, std::ios::binary) << firstLine;
  EXPECT_EQ(validity(first), kStatusRevoked);
  EXPECT_EQ(validity(second), kStatusSuccess);
  std::ofstream(list, std::ios::binary | std::ios::in | std::ios::out) << secondLine;
  EXPECT_EQ(validity(first), kStatusSuccess);
  EXPECT_EQ(validity(second), kStatusRevoked);
  std::filesystem::remove(list);
  EXPECT_EQ(validity(second), kStatusSuccess);
}

// Unchanged files give the same parsed objects; a replaced file new ones.
TEST_F(VerifierTest, TheParsedTrustSettingsAreKeptWhileTheirFilesStayTheSame) {
  const auto store = TrustStore::load(dir_ / "trust");
  EXPECT_EQ(TrustStore::load(dir_ / "trust"), store);
  const auto temporary = dir_ / "trust" / "notary.pem.new";
  std::filesystem::copy_file(kPki / "foreign-root.pem", temporary);
  std::filesystem::rename(temporary, dir_ / "trust" / "notary.pem");
  const auto changed = TrustStore::load(dir_ / "trust");
  EXPECT_NE(changed, store);
  EXPECT_EQ(TrustStore::load(dir_ / "trust"), changed);

  ASSERT_EQ(appendRevocation(dir_ / "db", "cdhash " + std::string(40, 'a')), kStatusSuccess);
  const auto revocations = RevocationList::load(dir_ / "db");
  EXPECT_EQ(RevocationList::load(dir_ / "db"), revocations);
  ASSERT_EQ(appendRevocation(dir_ / "db", "cdhash " + std::string(40, 'b')), kStatusSuccess);
  EXPECT_TRUE(RevocationList::load(dir_ / "db")->isCdHashRevoked(Bytes(20, 0xbb)));
}

}  // namespace
}  // namespace vorne::codesign_test
