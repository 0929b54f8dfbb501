// What the signature checks of plugin files remember: a verdict for an
// unchanged file under unchanged trust settings, and nothing else.

#include "common/signatures/plugin_signature.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/posix/unique_fd.h"
#include "tests/service/plugin_fixture.h"

namespace valdrin::service {
namespace {

using namespace valdrin::service::test_plugins;

// Each test works in its own temporary folder with a copied trust store and a database path inside
// it. Verifiers are built on paths_, so a test can remove a root or revoke a hash without touching
// the shared test PKI.
class SignatureMemoryTest : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/valdrin-signatures-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // A private copy of the trust store, so that a case can change it.
    std::filesystem::copy(kTestPki / "trust", dir_ / "trust", std::filesystem::copy_options::recursive);
    paths_ = {dir_ / "trust", dir_ / "db"};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A clock far enough ahead that every file counts as long unchanged.
  static timespec later() {
    timespec now = PluginSignatureVerifier::realTime();
    now.tv_sec += 60;
    return now;
  }
  std::filesystem::path plugin(const std::string& file, PluginRecipe recipe = {}) {
    return makeTestPlugin(dir_ / file, recipe);
  }
  // The path is opened afresh for each check, so after a rename the check reaches the new file,
  // and a remembered verdict cannot depend on a descriptor that stayed open.
  static SignatureVerdict verify(PluginSignatureVerifier& verifier, const std::filesystem::path& path) {
    vorne::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd) << path;
    return verifier.verify(fd.get());
  }

  std::filesystem::path dir_;
  vorne::CodeSigningPaths paths_;
};

TEST_F(SignatureMemoryTest, OnlyAnUnchangedFileUnderUnchangedTrustIsAnsweredFromMemory) {
  struct Case {
    const char* name;
    std::function<void(SignatureMemoryTest&, const std::filesystem::path&)> change;
    SignatureCheck expected;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](auto&, auto&) {}, SignatureCheck::Passed},
      {"bytes appended",
       [](auto&, const std::filesystem::path& path) { std::ofstream(path, std::ios::app) << "x"; },
       SignatureCheck::Invalid},
      {"times touched", [](auto&, const std::filesystem::path& path) { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); },
       SignatureCheck::Passed},
      {"replaced by another signer's program",
       [](SignatureMemoryTest& t, const std::filesystem::path& path) {
         PluginRecipe foreign;
         foreign.signer = Signer::Foreign;
         // The foreign program is built beside the target and renamed over it, so the path then
         // names a different file instead of the old one rewritten in place.
         const auto other = t.plugin("Other", foreign);
         std::filesystem::rename(other, path);
       },
       SignatureCheck::Invalid},
      {"its code directory revoked",
       [](SignatureMemoryTest& t, const std::filesystem::path& path) {
         // Only the database changes here and the plugin's bytes stay as they were, so a verdict
         // remembered by file alone would still say Passed.
         std::shared_ptr<vorne::StaticCode> code;
         vorne::SigningInformation info;
         ASSERT_EQ(vorne::StaticCode::create(path, "", code, t.paths_), 0);
         ASSERT_EQ(code->copySigningInformation(info), 0);
         ASSERT_EQ(vorne::revokeCdHash(info.uniqueCdHash->bytes, t.paths_), 0);
       },
       SignatureCheck::Revoked},
      {"the maker's root no longer trusted",
       [](SignatureMemoryTest& t, const std::filesystem::path&) {
         std::filesystem::remove(t.dir_ / "trust" / "orvel-root.pem");
       },
       SignatureCheck::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier rows revoke a hash or remove a root. Both stores are reset before the verifier is
    // made, so that each row's first check can pass.
    std::filesystem::remove_all(paths_.database);
    std::filesystem::remove_all(dir_ / "trust");
    std::filesystem::copy(kTestPki / "trust", dir_ / "trust", std::filesystem::copy_options::recursive);
    PluginSignatureVerifier verifier(paths_, later);
    const auto path = plugin("Plugin");
    // The first check has nothing to remember and the second must come from memory. Without this
    // baseline, a verifier that never remembered would satisfy the changed rows too.
    const auto first = verify(verifier, path);
    ASSERT_EQ(first.failed, SignatureCheck::Passed);
    EXPECT_FALSE(first.remembered);
    const auto second = verify(verifier, path);
    EXPECT_EQ(second.failed, SignatureCheck::Passed);
    EXPECT_TRUE(second.remembered);

    c.change(*this, path);
    const auto after = verify(verifier, path);
    EXPECT_EQ(after.failed, c.expected);
    // Touching the times gives Passed with remembered false: the bytes are still good, but the
    // file no longer counts as unchanged and is checked in full. The text compared here must stay
    // equal to the first row's name.
    EXPECT_EQ(after.remembered, c.expected == SignatureCheck::Passed && std::string(c.name) == "nothing changed");
  }
}

TEST_F(SignatureMemoryTest, AFileChangedTooRecentlyIsCheckedInFullEveryTime) {
  PluginSignatureVerifier verifier(paths_);  // the real clock: the file was just written
  const auto path = plugin("Fresh");
  EXPECT_FALSE(verify(verifier, path).remembered);
  // The second check is the telling one, since the first could not have been answered from memory
  // anyway.
  EXPECT_FALSE(verify(verifier, path).remembered);
}

TEST_F(SignatureMemoryTest, DigestIsOfTheWholeFile) {
  PluginSignatureVerifier verifier(paths_, later);
  const auto path = plugin("Plugin");
  vorne::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(verifier.verify(fd.get()).failed, SignatureCheck::Passed);
  ::lseek(fd.get(), 100, SEEK_SET);
  // The offset was moved to 100 beforehand; a digest read from the current position would miss the
  // first 100 bytes.
  const auto digest = verifier.sha256(fd.get());
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->size(), 64u);
  EXPECT_EQ(verifier.sha256(fd.get()), digest);
  // The append goes through another descriptor but reaches the same file, so the one held open
  // sees the extra byte and the earlier digest must not be reused.
  std::ofstream(path, std::ios::app) << "x";
  EXPECT_NE(verifier.sha256(fd.get()), digest) << "a changed file is hashed again";
}

}  // namespace
}  // namespace valdrin::service
