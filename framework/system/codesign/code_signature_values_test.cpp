// The status table, cdhash text, architectures and validity flags.

#include <gtest/gtest.h>

#include <unordered_set>

#include "framework/system/codesign/architecture.h"
#include "framework/system/codesign/cdhash.h"
#include "framework/system/codesign/code_signature_error.h"
#include "framework/system/codesign/validity_flags.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

using Case = VDCodeSignatureError::Case;

TEST(CodeSignatureErrorFromStatus, StatusTableAndTheDebugLineForStatusesWithoutACase) {
  struct Row {
    std::int32_t status;
    Case errorCase;
    const char* debugLine;  // null: no line
  };
  const Row rows[] = {
      {0, Case::Success, nullptr},
      {100001, Case::NotPermitted, nullptr},
      {-67824, Case::BadSignature, nullptr},
      {-67808, Case::BadSignature, nullptr},
      {-67688, Case::BadSignature, nullptr},
      {-67671, Case::InternalError, nullptr},
      {-67062, Case::Unsigned, nullptr},
      {-66992, Case::Revoked, nullptr},
      {-36, Case::NoSuchPath, nullptr},
      {static_cast<std::int32_t>(0x8001210C), Case::Revoked,
       "Unknown code signing status code: -2147409652 - A certificate of the signing chain has been revoked."},
      {-67050, Case::GenericFailure,
       "Unknown code signing status code: -67050 - The code does not satisfy the requirement."},
      {12345, Case::GenericFailure, "Unknown code signing status code: 12345"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    vorne::log::testing::CapturedLog capture;
    EXPECT_EQ(codeSignatureErrorFromStatus(row.status), row.errorCase);
    const auto entries = capture.entries({.includePrivate = true});
    if (!row.debugLine) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, row.debugLine);
    EXPECT_EQ(entries[0].type, vorne::log::Type::Debug);
    EXPECT_EQ(entries[0].category, "VDCodeSignatureError");
    EXPECT_EQ(entries[0].subsystem, "com.orvel.ValdrinFramework.PluginAPI");
  }
}

TEST(VDCodeSignatureError, CodesAreThePositionsAndTheDomainIsSettable) {
  const Case cases[] = {Case::Success,     Case::GenericFailure, Case::NoSuchPath,
                        Case::Unsigned,    Case::AdHocSigned,    Case::BadSignature,
                        Case::NotPermitted, Case::Revoked,       Case::InternalError};
  std::unordered_set<VDCodeSignatureError> distinct;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const VDCodeSignatureError error(cases[i]);
    EXPECT_EQ(error.code(), static_cast<std::int64_t>(i));
    EXPECT_EQ(error.domain(), "com.orvel.ValdrinFramework.PluginAPI.VDCodeSignature");
    distinct.insert(error);
  }
  EXPECT_EQ(distinct.size(), std::size(cases));

  const std::string saved = VDCodeSignatureError::errorDomain;
  VDCodeSignatureError::errorDomain = "host.domain";
  EXPECT_EQ(VDCodeSignatureError(Case::Revoked).domain(), "host.domain");
  VDCodeSignatureError::errorDomain = saved;
}

TEST(VDCDHash, LowerCaseHexWithoutSeparatorFromBothTexts) {
  const VDCDHash hash({0x0A, 0xFF}, 2);
  EXPECT_EQ(hash.asHexString(), "0aff");
  EXPECT_EQ(hash.description(), "0aff");
  EXPECT_EQ(hash.algorithm(), 2u);
}

TEST(VDCodeSignatureArchitecture, RawValuesInOrderAndNothingElse) {
  std::vector<std::string> raw;
  for (auto architecture : VDCodeSignatureArchitecture::allCases()) raw.push_back(architecture.rawValue());
  EXPECT_EQ(raw, (std::vector<std::string>{"arm64", "arm64e", "x86_64", "x86_64h", "i386"}));
  for (const std::string& text : raw) EXPECT_EQ(VDCodeSignatureArchitecture::fromRawValue(text)->rawValue(), text);
  for (const char* text : {"", "X86_64", "arm", "x86-64"}) {
    EXPECT_EQ(VDCodeSignatureArchitecture::fromRawValue(text), std::nullopt) << text;
  }
}

TEST(ValidityFlags, NetworkAccessFromVorne11Point3) {
  EXPECT_EQ(staticValidityFlags({11, 2, 0}), 0x40000019u);
  EXPECT_EQ(dynamicValidityFlags({11, 2, 0}), 0x40000010u);
  EXPECT_EQ(staticValidityFlags({11, 3, 0}), 0x40010019u);
  EXPECT_EQ(dynamicValidityFlags({11, 3, 0}), 0x40010010u);
  EXPECT_EQ(staticValidityFlags({14, 6, 0}), 0x40010019u);
}

}  // namespace
}  // namespace valdrin
