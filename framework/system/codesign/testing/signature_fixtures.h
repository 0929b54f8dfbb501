/*
 * Gives each test its own temporary directory with file copies, a trust store and a ticket
 * database path, and points the framework at it, so that API calls and direct service calls see
 * the same state. A test usually copies a program, builds options with an identity, signs the copy
 * and passes its entry to the API. SetUp has to run first, because the helpers that are not static
 * rely on the directory and paths it sets.
 */
#pragma once
// Files signed at test time with the build's test PKI, a private trust store
// and ticket database over it, and the file API's real entries for them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/files/path/plugin_path.h"
#include "framework/files/path/path_protocols.h"
#include "framework/system/codesign/links.h"
#include "platform/codesign/codesign.h"
#include "platform/values/plist_io.h"

namespace valdrin::signature_testing {

inline const std::filesystem::path kPki = VALDRIN_TEST_PKI_DIR;

class SignatureFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/fwsig-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "trust" / "anchors");
    std::filesystem::copy_file(kPki / "orvel-root.pem", dir_ / "trust" / "orvel-root.pem");
    std::filesystem::copy_file(kPki / "notary.pem", dir_ / "trust" / "notary.pem");
    paths_ = {dir_ / "trust", dir_ / "db"};
    // The signature classes read their paths from codeSigningPaths() and take none as a parameter,
    // so without this call they would not use this test's trust store.
    setCodeSigningPathsForTesting(paths_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The typed entry the file API makes for the path (a plain one when nothing
  // is there).
  static std::shared_ptr<VDPluginPathProtocol> entry(const std::filesystem::path& path) {
    return VDPluginPath::makeEntry(fileURLForPath(path.string()));
  }
  static std::string pathOf(const std::shared_ptr<VDPluginFileProtocol>& file) {
    return file ? file->getPath() : std::string();
  }

  std::filesystem::path copyOf(const std::string& name, const char* source = "/bin/true") {
    const auto target = dir_ / name;
    // copy_file throws when the target exists, so a name can be used once per test.
    std::filesystem::copy_file(source, target);
    return target;
  }

  static std::shared_ptr<vorne::SigningIdentity> identity(const std::string& leaf, const std::string& chain = "") {
    std::string diagnostic;
    auto id = vorne::SigningIdentity::fromPemFiles(kPki / (leaf + ".key"), kPki / (leaf + ".pem"),
                                                   chain.empty() ? std::filesystem::path() : kPki / chain,
                                                   &diagnostic);
    // ASSERT cannot be used in a function that returns a value. A failed load is recorded here and
    // the null identity still goes back to the caller.
    EXPECT_TRUE(id) << diagnostic;
    return id;
  }
  static std::shared_ptr<vorne::SigningIdentity> maker() { return identity("orvel-leaf", "orvel-chain.pem"); }
  static std::shared_ptr<vorne::SigningIdentity> foreign() { return identity("foreign-leaf"); }
  static std::shared_ptr<vorne::SigningIdentity> notary() { return identity("notary"); }

  static void sign(const std::filesystem::path& path, vorne::SigningOptions options) {
    std::string diagnostic;
    // A failure here leaves only this helper; the calling test goes on with the failure recorded.
    ASSERT_EQ(vorne::signCode(path, options, &diagnostic), vorne::kStatusSuccess) << diagnostic;
  }

  static vorne::SigningOptions options(const std::string& identifier, std::shared_ptr<vorne::SigningIdentity> id,
                                       std::optional<std::string> team = std::nullopt) {
    vorne::SigningOptions options;
    options.identifier = identifier;
    options.teamIdentifier = std::move(team);
    // A null identity asks for an ad hoc signature.
    options.identity = std::move(id);
    return options;
  }

  static std::vector<std::uint8_t> plistBytes(const vorne::Value& value) {
    const std::string xml = vorne::writeXmlPropertyList(value);
    return {xml.begin(), xml.end()};
  }

  vorne::CdHash uniqueCdHashOf(const std::filesystem::path& path) {
    std::shared_ptr<vorne::StaticCode> code;
    vorne::SigningInformation info;
    EXPECT_EQ(vorne::StaticCode::create(path, "", code, paths_), vorne::kStatusSuccess);
    if (code) {
      EXPECT_EQ(code->copySigningInformation(info), vorne::kStatusSuccess);
    }
    // Falls back to an empty hash when the file has none or could not be read.
    return info.uniqueCdHash.value_or(vorne::CdHash{});
  }

  static void flipByte(const std::filesystem::path& path, std::streamoff offset) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(offset);
    char byte = 0;
    file.get(byte);
    // Reading moved the position past the byte. The seek goes back to it, and a file stream also
    // needs one between a read and a write.
    file.seekp(offset);
    // XOR with a nonzero mask changes any byte, 0x00 to 0x5a for example, and keeps the file's
    // length. A second flip at the same offset would restore it.
    file.put(static_cast<char>(byte ^ 0x5a));
  }

  std::filesystem::path dir_;
  vorne::CodeSigningPaths paths_;
};

}  // namespace valdrin::signature_testing
