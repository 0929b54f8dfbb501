#include "framework/runtime/obfuscated/obfuscated_string.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace valdrin {
namespace {

TEST(VDObfuscatedString, Base64LiteralsAndBytesGiveTheirText) {
  const VDObfuscatedString fromLiteral = "aGk=";
  const VDObfuscatedString fromBytes{0x68, 0x69};
  const VDObfuscatedString fromData(vorne::Data{0x68, 0x69});
  EXPECT_EQ(fromLiteral.deobfuscate(), "hi");
  EXPECT_EQ(!fromBytes, "hi");
  EXPECT_EQ(fromLiteral, fromBytes);
  EXPECT_EQ(fromBytes, fromData);
  // Braced bytes are taken as they stand, with no Base64 decoding, so these four differ from the
  // two the literal decodes to.
  EXPECT_FALSE((fromLiteral == VDObfuscatedString{0x61, 0x47, 0x6B, 0x3D}));  // the Base64 bytes themselves

  const VDObfuscatedString empty = "";
  EXPECT_TRUE(empty.obfuscated().empty());
  EXPECT_EQ(empty.deobfuscate(), "");

  const VDObfuscatedString agent = "Y29tLmV4YW1wbGUuYWdlbnQ=";
  EXPECT_EQ(!agent, "com.example.agent");
}

TEST(VDObfuscatedString, SettingTheBytesChangesTheText) {
  VDObfuscatedString string = "aGk=";
  string.setObfuscated({0x6F, 0x6B});
  EXPECT_EQ(!string, "ok");
}

TEST(VDObfuscatedStringDeathTest, InvalidBase64OrUtf8EndsTheProcess) {
  for (const char* text : {"aGk", "aG k=", "aGk=\n", "a*k="}) {
    EXPECT_EXIT({ VDObfuscatedString string = text; }, ::testing::KilledBySignal(SIGABRT), "") << text;
  }
  const VDObfuscatedString notText(vorne::Data{0xFF, 0xFE});
  EXPECT_EXIT((void)notText.deobfuscate(), ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
}  // namespace valdrin
