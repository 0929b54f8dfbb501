/*
 * Pins the exact output of the byte and text helpers: hex text, UTF-8 repair, strict Base64, tilde
 * expansion, SHA-256 and error messages. Expected values are fixed literals where the result is
 * the same on every host. The tilde test builds its own from the user database, and the error
 * tests compare with the C library's or the code-signing service's text, so no wording is fixed
 * here.
 */
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "common/error.h"
#include "framework/runtime/utilities/base64.h"
#include "framework/runtime/utilities/error_text.h"
#include "framework/runtime/utilities/hex.h"
#include "framework/runtime/utilities/sha256.h"
#include "framework/runtime/utilities/tilde.h"
#include "platform/codesign/status.h"

namespace valdrin {
namespace {

TEST(Hex, UpperAndLowerCaseText) {
  // 0x01 is here for its leading zero: printed as "1" it would leave an odd number of digits that
  // no longer pair up by byte.
  const vorne::Data bytes{0xAB, 0x01};
  EXPECT_EQ(toHexString(bytes, true), "AB01");
  EXPECT_EQ(toHexString(bytes, false), "ab01");
  EXPECT_EQ(toHexString({}, true), "");
  EXPECT_EQ(hexByteStrings(bytes, "%02X:"), (std::vector<std::string>{"AB:", "01:"}));
  EXPECT_EQ(hexByteStrings({0x00, 0xFF}, "%02x"), (std::vector<std::string>{"00", "ff"}));
}

TEST(CharArrayToString, DecodesUtf8AndRepairsInvalidSequences) {
  EXPECT_EQ(CharArrayToString("plain"), "plain");
  EXPECT_EQ(CharArrayToString("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split because a hex escape takes in every hex digit that follows, so "\xFFb"
  // would be one escape. EF BF BD is U+FFFD in UTF-8: one bad byte becomes three.
  EXPECT_EQ(CharArrayToString("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(CharArrayToString(nullptr), "");
}

TEST(Base64, DecodesOnlyStrictStandardText) {
  const struct {
    const char* text;
    // Empty means the text was refused, which differs from the empty string that "" decodes to.
    std::optional<std::string> decoded;
  } cases[] = {
      {"aGk=", "hi"},
      {"aGVsbG8=", "hello"},
      {"aGVsbA==", "hell"},
      {"YWJj", "abc"},
      {"", ""},
      {"+/+/", std::nullopt},             // valid Base64 but not UTF-8
      {"aGk", std::nullopt},              // padding missing
      {"aGVsbG8=\n", std::nullopt},       // line break
      {"aGVs bG8=", std::nullopt},        // blank
      {" aGk=", std::nullopt},
      {"aG=k", std::nullopt},             // padding inside
      {"a===", std::nullopt},
      {"aGk-", std::nullopt},             // URL alphabet
      {"====", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fromBase64(c.text), c.decoded) << '"' << c.text << '"';
  }
  // The digits stand for 62, 63, 62, 63. Their bits 111110 111111 111110 111111 regroup into FB FF
  // BF, so the table's refusal of this text comes from the UTF-8 step and not from the Base64 one.
  EXPECT_EQ(decodeBase64("+/+/"), (vorne::Data{0xFB, 0xFF, 0xBF}));
}

TEST(Tilde, ExpandsFromTheUserDatabase) {
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  // Copied at once, because getpwuid returns a record that a later user lookup may overwrite.
  const std::string home = me->pw_dir;
  const std::string name = me->pw_name;
  // With a home of "/", plain joining would expect "//Library/x", so the root is dropped before a
  // further component.
  const struct {
    std::string path;
    std::string expanded;
  } cases[] = {
      {"~", home},
      {"~/Library/x", (home == "/" ? "" : home) + "/Library/x"},
      {"~" + name + "/Library", (home == "/" ? "" : home) + "/Library"},
      {"~no-such-user-valdrin/Library", "~no-such-user-valdrin/Library"},
      {"/tmp/~/x", "/tmp/~/x"},
      {"Library/~", "Library/~"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expandingTildeInPath(c.path), c.expanded) << c.path;
  }
}

TEST(SHA256, KnownDigests) {
  const std::string abc = "abc";
  EXPECT_EQ(toHexString(VDSHA256::hash(vorne::Data(abc.begin(), abc.end())), false),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(toHexString(VDSHA256::hash(vorne::Data{}), false),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The same bytes give the same digest whatever buffer holds them.
  const vorne::Data big(1 << 20, 0x5A);
  EXPECT_EQ(VDSHA256::hash(big), VDSHA256::hash(big.data(), big.size()));
}

TEST(SHA256, StreamInPiecesEqualsOneShot) {
  const vorne::Data big(1 << 20, 0x5A);
  VDSHA256Stream stream;
  // 1000 bytes are 15 blocks of 64 plus 40, so the next piece starts inside a SHA-256 block. The
  // empty update between them must change nothing.
  stream.update(big.data(), 1000);
  stream.update(big.data() + 1000, 0);
  stream.update(big.data() + 1000, big.size() - 1000);
  EXPECT_EQ(stream.finish(), VDSHA256::hash(big));
  EXPECT_EQ(toHexString(VDSHA256Stream().finish(), false),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ErrorText, DescribesErrnoNotTheResult) {
  const int result = ::open("/nonexistent-valdrin-folder/file", O_RDONLY);
  ASSERT_EQ(result, -1);
  const int saved = errno;
  EXPECT_EQ(ErrorToString(result), std::strerror(saved));
  // The calls above may have changed errno, so it is put back for the form that reads it.
  errno = saved;
  EXPECT_EQ(ErrnoToString(), std::strerror(ENOENT));
  EXPECT_EQ(ErrnoToString(EACCES), std::strerror(EACCES));
  EXPECT_EQ(ErrorToString(Error("Domain", 3, "own text")), "own text");
  EXPECT_EQ(ErrorToString(std::runtime_error("other")), "other");
}

TEST(ErrorText, SecurityTextsComeFromTheCodeSigningServiceElseFromStrerror) {
  const auto unsignedText = vorne::securityErrorMessage(vorne::kStatusUnsigned);
  ASSERT_TRUE(unsignedText.has_value());
  EXPECT_EQ(SecurityFrameworkErrorToString(vorne::kStatusUnsigned), *unsignedText);
  EXPECT_EQ(OSStatusToString(vorne::kStatusUnsigned), *unsignedText);
  EXPECT_EQ(SecurityFrameworkErrorToString(EPERM), std::strerror(EPERM));
}

}  // namespace
}  // namespace valdrin
