// Keychain files and the keychain service: labels as plain text, open
// failures, locks, searches and deletions across the search list.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/keychain/keychain_file.h"
#include "platform/keychain/keychain_service.h"
#include "platform/keychain/testing/keychain_fixture.h"
#include "platform/keychain/testing/test_certificates.h"

namespace vorne::keychain {
namespace {

using testing::KeychainFixture;
using testing::makeCertificateDER;

// Searches by label alone and keeps only the labels, so a case can compare plain text. A failed
// search is recorded with EXPECT and does not stop the caller's loop over its cases.
std::vector<std::string> labelsFound(KeychainFile& file, const std::string& label) {
  std::vector<StoredCertificate> found;
  EXPECT_EQ(file.find({.label = label}, 0, found), kStatusSuccess);
  std::vector<std::string> labels;
  for (const auto& certificate : found) labels.push_back(certificate.label);
  return labels;
}

// The labels hold characters that SQL matching could treat as special: % and _ for LIKE, * for
// GLOB, and a quote that would end a string literal. As a LIKE pattern "a_b" would also find
// "axb", so its case expects exactly one label.
TEST(KeychainFile, LabelsMatchOnlyAsPlainText) {
  KeychainFixture fixture;
  const std::vector<std::string> labels = {"100%", "a_b", "axb", "*", "x'); DROP TABLE certificates;--"};
  // Subject and serial number differ for each label, so five separate certificates are stored and
  // none is refused as a duplicate.
  for (std::size_t i = 0; i < labels.size(); ++i)
    fixture.add("first", makeCertificateDER("Issuer", "Subject " + std::to_string(i), static_cast<long>(i + 1)),
                labels[i]);
  std::unique_ptr<KeychainFile> file;
  ASSERT_EQ(KeychainFile::open(fixture.path("first"), KeychainPlace::Login, false, false, file), kStatusSuccess);
  const struct {
    std::string query;
    std::vector<std::string> expected;
  } cases[] = {
      {"%", {}},
      {"100%", {"100%"}},
      {"a_b", {"a_b"}},
      {"_", {}},
      {"*", {"*"}},
      {"x'); DROP TABLE certificates;--", {"x'); DROP TABLE certificates;--"}},
  };
  for (const auto& c : cases) EXPECT_EQ(labelsFound(*file, c.query), c.expected) << c.query;
  // An empty filter with limit 0 has to return all five items. This also shows that the table
  // outlived the label that tries to drop it.
  std::vector<StoredCertificate> all;
  EXPECT_EQ(file->find({}, 0, all), kStatusSuccess);
  EXPECT_EQ(all.size(), labels.size());
}

// The second add uses another label and must still fail, so the label plays no part in what counts
// as the same certificate. The DER is made once and reused because makeCertificateDER creates a
// new key on each call, and equal arguments would still give different bytes.
TEST(KeychainFile, TheSameCertificateIsAddedOnce) {
  KeychainFixture fixture;
  const vorne::Data der = makeCertificateDER("Issuer", "Subject", 7);
  fixture.add("first", der, "one");
  std::unique_ptr<KeychainFile> file;
  ASSERT_EQ(KeychainFile::open(fixture.path("first"), KeychainPlace::Login, true, false, file), kStatusSuccess);
  EXPECT_EQ(file->add(*readCertificateFacts(der), "two"), kStatusDuplicateItem);
}

TEST(KeychainFile, FilesThatAreNoTrustworthyKeychainAreRefused) {
  KeychainFixture fixture;
  fixture.add("first", makeCertificateDER("Issuer", "Subject", 1), "real");
  const std::string folder = fixture.folder() + "/second";
  std::ofstream(folder + "/garbage") << "this is not a database at all, not even close to one........";
  {
    // This is a real SQLite database with a table named certificates, but the table has only a
    // label column. Being readable by SQLite is therefore not enough to pass as a keychain.
    sqlite3* db = nullptr;
    sqlite3_open((folder + "/other.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE certificates (label TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // The link and the copy both lead to the content of a valid keychain, so only the link itself
  // and the mode 0666 can be the reason for their refusal.
  std::filesystem::create_symlink(fixture.path("first"), folder + "/link");
  std::filesystem::copy_file(fixture.path("first"), folder + "/open-to-all");
  ::chmod((folder + "/open-to-all").c_str(), 0666);

  const struct {
    const char* name;
    KeychainStatus expected;
  } cases[] = {
      {"missing", kStatusNoSuchKeychain},  {"garbage", kStatusInvalidKeychain},
      {"other.db", kStatusInvalidKeychain}, {"link", kStatusInvalidKeychain},
      {"open-to-all", kStatusInvalidKeychain},
  };
  for (const auto& c : cases) {
    std::unique_ptr<KeychainFile> file;
    EXPECT_EQ(KeychainFile::open(folder + "/" + c.name, KeychainPlace::Login, false, false, file), c.expected)
        << c.name;
    // A refused open must also leave the pointer empty, so that no caller goes on with a
    // half-opened keychain.
    EXPECT_FALSE(file) << c.name;
  }
  // A group may write a login keychain, never the system keychain.
  ::chmod(fixture.path("first").c_str(), 0664);
  std::unique_ptr<KeychainFile> file;
  EXPECT_EQ(KeychainFile::open(fixture.path("first"), KeychainPlace::Login, false, false, file), kStatusSuccess);
  EXPECT_EQ(KeychainFile::open(fixture.path("first"), KeychainPlace::System, false, false, file),
            kStatusInvalidKeychain);
}

TEST(KeychainService, ALockedOrDamagedKeychainFailsTheSearchAndAMissingOneIsSkipped) {
  KeychainFixture fixture;
  fixture.add("first", makeCertificateDER("Issuer", "Subject", 1), "only");
  const vorne::Dictionary query{{kQueryClass, kClassCertificate}, {kQueryReturnReference, true}};
  std::optional<vorne::Value> result;
  // "second" does not exist: skipped.
  EXPECT_EQ(copyMatching(query, result), kStatusSuccess);
  ASSERT_TRUE(result && result->asArray());
  EXPECT_EQ(result->asArray()->size(), 1u);

  // A second SQLite connection plays the other process. Its exclusive transaction keeps the
  // service's own connection from reading as well as writing, so both the search and the deletion
  // report the lock.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(fixture.path("first").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(copyMatching(query, result), kStatusKeychainLocked);
  EXPECT_EQ(deleteMatching({{kQueryClass, kClassCertificate}}), kStatusKeychainLocked);
  // The lock has to go before the last step: "first" comes earlier in the search list, and while
  // locked it would end the search before the damaged "second" was reached.
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  std::ofstream(fixture.path("second")) << "damaged damaged damaged damaged damaged damaged damaged damaged";
  // "first" is readable again and holds a match, yet the search fails: a damaged keychain is
  // reported rather than hidden behind partial results.
  EXPECT_EQ(copyMatching(query, result), kStatusInvalidKeychain);
}

TEST(KeychainService, QueriesAreCheckedAndLimited) {
  KeychainFixture fixture;
  const vorne::Data first = makeCertificateDER("Issuer", "A", 1);
  fixture.add("first", first, "a");
  fixture.add("second", makeCertificateDER("Issuer", "B", 2), "b");
  std::optional<vorne::Value> result;

  // Each of these queries breaks one rule: no class, a class other than certificate, an unknown
  // key, text where bytes are needed, and a reference asked of a deletion.
  EXPECT_EQ(copyMatching({{kQueryReturnReference, true}}, result), kStatusParameter);
  EXPECT_EQ(copyMatching({{kQueryClass, "key"}}, result), kStatusParameter);
  EXPECT_EQ(copyMatching({{kQueryClass, kClassCertificate}, {"comment", "x"}}, result), kStatusParameter);
  EXPECT_EQ(copyMatching({{kQueryClass, kClassCertificate}, {kAttributeSerialNumber, "01"}}, result),
            kStatusParameter);
  EXPECT_EQ(deleteMatching({{kQueryClass, kClassCertificate}, {kQueryReturnReference, true}}), kStatusParameter);

  // Without a reference asked for there is no result, only the status.
  EXPECT_EQ(copyMatching({{kQueryClass, kClassCertificate}}, result), kStatusSuccess);
  EXPECT_FALSE(result);
  // Both keychains hold a match. Limit one must return the item of "first", the earlier in the
  // search list, as plain bytes and not as a list of one.
  EXPECT_EQ(copyMatching({{kQueryClass, kClassCertificate}, {kQueryReturnReference, true}, {kQueryMatchLimit, "one"}},
                         result),
            kStatusSuccess);
  ASSERT_TRUE(result && result->asData());
  EXPECT_EQ(*result->asData(), first);
  EXPECT_EQ(copyMatching({{kQueryClass, kClassCertificate}, {kAttributeLabel, "c"}}, result), kStatusItemNotFound);
}

// Both certificates have serial number 1 and differ in issuer, so a deletion that looked at the
// serial number alone would remove both.
TEST(KeychainService, DeletingByIssuerAndSerialSparesOtherIssuersCertificates) {
  KeychainFixture fixture;
  const vorne::Data rogue = makeCertificateDER("Rogue CA", "Rogue", 1);
  const vorne::Data honest = makeCertificateDER("Honest CA", "Honest", 1);
  fixture.add("first", rogue, "rogue");
  fixture.add("second", honest, "honest");
  const auto facts = readCertificateFacts(rogue);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->serial, (vorne::Data{0x01}));

  EXPECT_EQ(deleteMatching({{kQueryClass, kClassCertificate},
                            {kAttributeIssuer, facts->issuer},
                            {kAttributeSerialNumber, facts->serial}}),
            kStatusSuccess);
  std::optional<vorne::Value> result;
  // Searching by serial number alone would have found two certificates before the deletion;
  // exactly one, the honest one, may be left.
  ASSERT_EQ(copyMatching({{kQueryClass, kClassCertificate},
                          {kQueryReturnReference, true},
                          {kAttributeSerialNumber, facts->serial}},
                         result),
            kStatusSuccess);
  ASSERT_TRUE(result && result->asArray());
  ASSERT_EQ(result->asArray()->size(), 1u);
  EXPECT_EQ(*(*result->asArray())[0].asData(), honest);
  // Repeating the deletion finds nothing, although the honest certificate still shares the serial
  // number.
  EXPECT_EQ(deleteMatching({{kQueryClass, kClassCertificate},
                            {kAttributeIssuer, facts->issuer},
                            {kAttributeSerialNumber, facts->serial}}),
            kStatusItemNotFound);
}

}  // namespace
}  // namespace vorne::keychain
