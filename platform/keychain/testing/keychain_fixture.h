/*
 * Gives each keychain its own subfolder but no file until add first stores a certificate there, so
 * a test can leave one missing or put other content at its path. The constructor points the
 * service's shared search list at both paths and the destructor takes that back, so only one
 * fixture should live at a time.
 */
#pragma once
// A private folder holding two login keychains ("first" and "second") that the
// keychain service searches for the life of the object.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/keychain/certificate_facts.h"
#include "platform/keychain/keychain_file.h"
#include "platform/keychain/keychain_service.h"

namespace vorne::keychain::testing {

class KeychainFixture {
 public:
  KeychainFixture() {
    char pattern[] = "/tmp/keychain-test-XXXXXX";
    if (::mkdtemp(pattern)) folder_ = pattern;
    std::filesystem::create_directories(folder_ + "/first");
    std::filesystem::create_directories(folder_ + "/second");
    setSearchListForTesting(std::vector<KeychainLocation>{{path("first"), KeychainPlace::Login},
                                                          {path("second"), KeychainPlace::Login}});
  }
  ~KeychainFixture() {
    setSearchListForTesting(std::nullopt);
    // With an error code remove_all reports a failure instead of throwing; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // A copy would own the same folder, and the first of the two to be destroyed would delete it
  // under the other.
  KeychainFixture(const KeychainFixture&) = delete;
  KeychainFixture& operator=(const KeychainFixture&) = delete;

  const std::string& folder() const { return folder_; }
  std::string path(const std::string& keychain) const { return folder_ + "/" + keychain + "/keychain.db"; }

  void add(const std::string& keychain, const vorne::Data& der, const std::string& label) const {
    std::unique_ptr<KeychainFile> file;
    ASSERT_EQ(KeychainFile::open(path(keychain), KeychainPlace::Login, true, true, file), kStatusSuccess);
    auto facts = readCertificateFacts(der);
    ASSERT_TRUE(facts);
    ASSERT_EQ(file->add(*facts, label), kStatusSuccess);
  }

 private:
  std::string folder_;
};

}  // namespace vorne::keychain::testing
