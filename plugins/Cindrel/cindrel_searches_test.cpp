// The per-user cache folder from the platform's answers, and the sorting of
// name hits by their signatures over files signed at test time.
#include "plugins/Cindrel/cindrel_searches.h"

#include <gtest/gtest.h>

#include <cstring>

#include "framework/system/codesign/code_signature_api.h"
#include "framework/system/codesign/testing/signature_fixtures.h"
#include "plugins/Cindrel/testing/test_infection.h"

namespace {

using valdrin::cindrel::userCacheDirectoryFrom;

// A confstr that answers `reported` and writes as much of `text` as fits.
valdrin::cindrel::ConfstrFunction answering(std::string text, std::size_t reported) {
  return [text, reported](int, char* buffer, std::size_t length) {
    const auto copied = std::min(text.size(), length - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return reported;
  };
}

TEST(CindrelCacheFolderTest, OnlyAnAnswerThatFitsTheBufferAndIsUtf8IsUsed) {
  const std::string fills = "/" + std::string(1022, 'c');  // 1023 bytes + the zero: exactly 1024
  struct Case {
    const char* name;
    std::string text;
    std::size_t reported;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"usual", "/var/folders/0/C/", 18, "/var/folders/0/C"},
      {"fills the buffer", fills, 1024, fills},
      {"cut", fills + "x", 1025, std::nullopt},
      {"failed", "", 0, std::nullopt},
      {"not UTF-8", "/var/folders/\xff/C/", 18, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = userCacheDirectoryFrom(answering(c.text, c.reported));
    ASSERT_EQ(url.has_value(), c.expected.has_value());
    if (url) {
      EXPECT_EQ(url->path(), *c.expected);
      EXPECT_TRUE(url->isDirectory());
    }
  }
}

class CindrelNameHitsTest : public valdrin::signature_testing::SignatureFixtureTest {};

TEST_F(CindrelNameHitsTest, OnlyTheMakersFilesAndNonFilesAreSpared) {
  // A malformed signature appended to a program vouches for nothing.
  const auto unsignedFile = copyOf("unsigned");
  const auto makerSigned = copyOf("maker-signed");
  sign(makerSigned, options("com.orvel.true", maker()));
  const auto foreignSigned = copyOf("foreign-signed");
  sign(foreignSigned, options("com.example.true", foreign()));
  // A signature container whose slot lengths run past its end: the signing
  // information cannot be read.
  const auto unreadable = copyOf("unreadable");
  valdrin::testing::appendUnreadableSignature(unreadable);
  const auto folder = dir_ / "folder";
  std::filesystem::create_directory(folder);

  valdrin::ValdrinPluginCodeSignatureAPI signatures;
  const auto removed = valdrin::cindrel::removableNameHits(
      {entry(unsignedFile), entry(folder), entry(makerSigned), entry(unreadable), entry(foreignSigned)}, signatures);
  EXPECT_EQ(removed,
            (std::vector<std::string>{unsignedFile.string(), unreadable.string(), foreignSigned.string()}));
}

}  // namespace
