/*
 * Gives each test a temporary folder holding its programs, trust store and database, and wraps
 * signing and checking so that a test needs one call for each. SetUp fills paths_, which the
 * checking helpers pass on, and TearDown deletes the whole folder.
 */
#pragma once
// Shared fixture pieces of the code-signing tests: a private folder, a copy of
// a real program, the build-time test PKI and a trust store over both.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/codesign/codesign.h"

namespace vorne::codesign_test {

inline const std::filesystem::path kPki = VALDRIN_TEST_PKI_DIR;

class CodeSigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, since mkdtemp replaces the X characters in place with the name it
    // chose.
    char pattern[] = "/tmp/codesign-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The anchors folder starts empty; a test that wants a further trusted root copies it in
    // there.
    std::filesystem::create_directories(dir_ / "trust" / "anchors");
    std::filesystem::copy_file(kPki / "orvel-root.pem", dir_ / "trust" / "orvel-root.pem");
    std::filesystem::copy_file(kPki / "notary.pem", dir_ / "trust" / "notary.pem");
    paths_ = {dir_ / "trust", dir_ / "db"};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The copy throws if the target exists, so a name can be used only once per test.
  std::filesystem::path program(const std::string& name, const char* source = "/bin/true") {
    const auto target = dir_ / name;
    std::filesystem::copy_file(source, target);
    return target;
  }

  std::filesystem::path writeFile(const std::string& name, const std::string& content) {
    const auto target = dir_ / name;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << content;
    return target;
  }

  // Returns null after a failed load. The test is marked as failed but runs on, and a null
  // identity makes sign produce an ad hoc signature.
  static std::shared_ptr<SigningIdentity> identity(const std::string& leaf, const std::string& chain = "") {
    std::string diagnostic;
    auto id = SigningIdentity::fromPemFiles(kPki / (leaf + ".key"), kPki / (leaf + ".pem"),
                                            chain.empty() ? std::filesystem::path() : kPki / chain, &diagnostic);
    EXPECT_TRUE(id) << diagnostic;
    return id;
  }
  static std::shared_ptr<SigningIdentity> maker() { return identity("orvel-leaf", "orvel-chain.pem"); }
  static std::shared_ptr<SigningIdentity> foreign() { return identity("foreign-leaf"); }

  CodeSignStatus sign(const std::filesystem::path& path, std::shared_ptr<SigningIdentity> id,
                      const std::string& identifier = "com.orvel.test") {
    SigningOptions options;
    options.identifier = identifier;
    options.teamIdentifier = "ORVELTEAM1";
    options.identity = std::move(id);
    std::string diagnostic;
    const CodeSignStatus status = signCode(path, options, &diagnostic);
    EXPECT_EQ(status, kStatusSuccess) << diagnostic;
    return status;
  }

  CodeSignStatus validity(const std::filesystem::path& path, std::uint32_t flags = kCheckEnforceRevocation,
                          const char* requirementText = nullptr) {
    std::shared_ptr<StaticCode> code;
    // A failure to open the code is returned just like a failed check, so callers see one status
    // for both steps.
    if (CodeSignStatus status = StaticCode::create(path, "", code, paths_); status != kStatusSuccess) return status;
    std::shared_ptr<const Requirement> requirement;
    // Without a text the requirement stays null and only the code itself is checked.
    if (requirementText) {
      EXPECT_EQ(Requirement::compile(requirementText, requirement), kStatusSuccess);
    }
    return code->checkValidity(flags, requirement.get());
  }

  SigningInformation information(const std::filesystem::path& path) {
    std::shared_ptr<StaticCode> code;
    SigningInformation info;
    EXPECT_EQ(StaticCode::create(path, "", code, paths_), kStatusSuccess);
    // If creation failed, the result keeps its default values and the failure is already recorded.
    if (code) {
      EXPECT_EQ(code->copySigningInformation(info), kStatusSuccess);
    }
    return info;
  }

  std::filesystem::path dir_;
  CodeSigningPaths paths_;
};

}  // namespace vorne::codesign_test
