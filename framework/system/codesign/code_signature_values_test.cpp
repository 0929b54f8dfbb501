// The status table, cdhash text, architectures and validity flags.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <unordered_set>

#include "framework/system/codesign/architecture.h"
#include "framework/system/codesign/cdhash.h"
#include "framework/system/codesign/cdhash_pairing.h"
#include "framework/system/codesign/code_signature_error.h"
#include "framework/system/codesign/validity_flags.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

using Case = VDCodeSignatureError::Case;

// The statuses are written as numbers, not as the named constants, so a changed constant makes a
// row fail.
TEST(CodeSignatureErrorFromStatus, StatusTableAndTheDebugLineForStatusesWithoutACase) {
  struct Row {
    std::int32_t status;
    Case errorCase;
    const char* debugLine;  // null: no line
  };
  // 0x8001210C does not fit a signed 32-bit number as it stands. The cast gives 2147557644 -
  // 4294967296 = -2147409652, which is the number the expected line shows.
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
    // Must exist before the call whose lines it collects. A new one for each row keeps earlier
    // rows out of the count.
    vorne::log::testing::CapturedLog capture;
    EXPECT_EQ(codeSignatureErrorFromStatus(row.status), row.errorCase);
    // The message is logged as private, so its real text has to be asked for.
    const auto entries = capture.entries({.includePrivate = true});
    if (!row.debugLine) {
      // A status with its own case must leave the log untouched.
      EXPECT_TRUE(entries.empty());
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below index the first entry and must not run on
    // an empty list.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, row.debugLine);
    EXPECT_EQ(entries[0].type, vorne::log::Type::Debug);
    EXPECT_EQ(entries[0].category, "VDCodeSignatureError");
    EXPECT_EQ(entries[0].subsystem, "com.orvel.ValdrinFramework.PluginAPI");
  }
}

// The array repeats the declaration order by hand, so moving or inserting a case shows up as a
// wrong code. InternalError, for example, must stay 8.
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
  // The set uses both the hash and operator==, so nine survivors show that no two cases compare
  // equal.
  EXPECT_EQ(distinct.size(), std::size(cases));

  // The domain is shared by the whole process. It is saved and put back so that later tests, and a
  // repeat of this one, still find the default.
  const std::string saved = VDCodeSignatureError::errorDomain;
  VDCodeSignatureError::errorDomain = "host.domain";
  EXPECT_EQ(VDCodeSignatureError(Case::Revoked).domain(), "host.domain");
  VDCodeSignatureError::errorDomain = saved;
}

TEST(VDCDHash, LowerCaseHexWithoutSeparatorFromBothTexts) {
  // 0x0A checks two things at once: the leading zero is kept and the letter is lower case.
  const VDCDHash hash({0x0A, 0xFF}, 2);
  EXPECT_EQ(hash.asHexString(), "0aff");
  EXPECT_EQ(hash.description(), "0aff");
  EXPECT_EQ(hash.algorithm(), 2u);
}

TEST(VDCodeSignatureArchitecture, RawValuesInOrderAndNothingElse) {
  std::vector<std::string> raw;
  for (auto architecture : VDCodeSignatureArchitecture::allCases()) raw.push_back(architecture.rawValue());
  EXPECT_EQ(raw, (std::vector<std::string>{"arm64", "arm64e", "x86_64", "x86_64h", "i386"}));
  // The round trip from text to case and back must return the same text for each listed
  // architecture.
  for (const std::string& text : raw) EXPECT_EQ(VDCodeSignatureArchitecture::fromRawValue(text)->rawValue(), text);
  // Near misses: matching is exact, so different case, a shortened name or a hyphen for the
  // underscore gives no architecture.
  for (const char* text : {"", "X86_64", "arm", "x86-64"}) {
    EXPECT_EQ(VDCodeSignatureArchitecture::fromRawValue(text), std::nullopt) << text;
  }
}

// 11.2 and 11.3 sit on either side of the change, where both flag sets gain 0x00010000: 0x40000019
// becomes 0x40010019. The 14.6 line checks that the bit stays for a later major version.
TEST(ValidityFlags, NetworkAccessFromVorne11Point3) {
  EXPECT_EQ(staticValidityFlags({11, 2, 0}), 0x40000019u);
  EXPECT_EQ(dynamicValidityFlags({11, 2, 0}), 0x40000010u);
  EXPECT_EQ(staticValidityFlags({11, 3, 0}), 0x40010019u);
  EXPECT_EQ(dynamicValidityFlags({11, 3, 0}), 0x40010010u);
  EXPECT_EQ(staticValidityFlags({14, 6, 0}), 0x40010019u);
}

// The two lists of the signing information, paired by position.
TEST(PairCDHashes, ListsOfEqualLengthPairAndAnyMismatchIsAGenericFailure) {
  using vorne::Array;
  using vorne::Data;
  using vorne::Value;
  // Each hash repeats a single byte, so its first byte is enough to tell which one was paired.
  const Data sha1(20, 0x11);
  const Data sha256(20, 0x22);
  const Data other(20, 0x33);
  // Each row gives the two lists and either the expected pairs or the fault line; a null fault
  // means the call must succeed.
  struct Row {
    const char* name;
    std::optional<Array> types;   // nullopt: no entry
    std::optional<Array> hashes;
    std::string pairs;            // "type:first byte" in key order, or "throws"
    const char* fault;            // the fault line, when it throws
  };
  // clang-format off
  const Row rows[] = {
    {"two and two", Array{Value(1u), Value(2u)}, Array{Value(sha1), Value(sha256)}, "1:11 2:22", nullptr},
    {"three types, two hashes", Array{Value(1u), Value(2u), Value(3u)}, Array{Value(sha1), Value(sha256)}, "throws",
     "Digest count differs to CDHash count"},
    {"two types, no hash list", Array{Value(1u), Value(2u)}, std::nullopt, "throws",
     "Digest count differs to CDHash count"},
    {"no lists (unsigned)", std::nullopt, std::nullopt, "", nullptr},
    {"a later type replaces", Array{Value(2u), Value(2u)}, Array{Value(sha256), Value(other)}, "2:33", nullptr},
    {"a type that is text", Array{Value("2")}, Array{Value(sha256)}, "throws",
     "Unreadable digest type or CDHash at position 0"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vorne::Dictionary information;
    // An absent list is left out of the dictionary rather than stored empty, so the lookup finds
    // no entry.
    if (row.types) information.emplace("digest-algorithms", Value(*row.types));
    if (row.hashes) information.emplace("cdhashes", Value(*row.hashes));
    // Set up ahead of the call, so a fault logged just before the throw is caught.
    vorne::log::testing::CapturedLog log;
    VDLogger logger("VDStaticCodeSignature");
    // Stays empty when the map is empty, which is the expected result for unsigned code.
    std::string pairs;
    try {
      // The map iterates in ascending type order, so the text built here does not depend on the
      // order of the input lists.
      for (const auto& [type, hash] : pairCDHashes(Value(information), logger)) {
        EXPECT_EQ(hash->algorithm(), type);
        // Room for two hex digits and the terminator.
        char first[3];
        std::snprintf(first, sizeof first, "%02x", hash->data().at(0));
        // Builds text such as 1:11 2:22, with a space only between pairs.
        pairs += (pairs.empty() ? "" : " ") + std::to_string(type) + ":" + first;
      }
    } catch (const VDCodeSignatureError& error) {
      EXPECT_EQ(error.errorCase(), VDCodeSignatureError::GenericFailure);
      // Replaces whatever was collected, so a row that should throw but does not, or the reverse,
      // fails the comparison below.
      pairs = "throws";
    }
    EXPECT_EQ(pairs, row.pairs);
    if (row.fault) {
      const auto entries = log.entries();
      ASSERT_EQ(entries.size(), 1u);
      // An ordinary read must show only the redacted text, which proves that the fault was logged
      // as private.
      EXPECT_EQ(entries[0].message, vorne::log::kRedactedText);
      vorne::log::ReadOptions everything;
      everything.includePrivate = true;
      // The same entry read with private text included gives the real message, with the position
      // for an unreadable element.
      EXPECT_EQ(log.entries(everything)[0].message, row.fault);
      EXPECT_EQ(entries[0].type, vorne::log::Type::Fault);
    }
  }
}

}  // namespace
}  // namespace valdrin
