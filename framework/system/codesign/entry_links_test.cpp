// The links between the file API's entries and the signature API, both ways,
// with no set-up: an entry's four signature tests go through the API, and
// the API hands out real entries of the file API.

#include <gtest/gtest.h>

#include "framework/files/path/plugin_file.h"
#include "framework/files/path/plugin_path.h"
#include "framework/system/codesign/code_signature_api.h"
#include "framework/system/codesign/code_signature_error.h"
#include "framework/system/codesign/static_code_signature.h"
#include "framework/system/codesign/testing/signature_fixtures.h"

namespace valdrin {
namespace {

using signature_testing::SignatureFixtureTest;

class EntryLinksTest : public SignatureFixtureTest {};

TEST_F(EntryLinksTest, AnEntryAnswersItsSignatureTestsThroughTheAPI) {
  // One file for each state the four tests tell apart. Each is a separate copy, so signing or
  // revoking one leaves the others as they were.
  const auto makerSigned = copyOf("maker");
  sign(makerSigned, options("com.orvel.fixture.maker", maker(), "ORVELTEAM1"));
  const auto adhoc = copyOf("adhoc");
  sign(adhoc, options("com.adhoc.fixture", nullptr));
  const auto unsignedFile = copyOf("unsigned");
  const auto revoked = copyOf("revoked");
  sign(revoked, options("com.orvel.fixture.revoked", maker(), "ORVELTEAM1"));
  // Revocations and tickets are recorded by cdhash, so the file has to be signed first; signing it
  // again afterwards could give a hash the database does not know.
  ASSERT_EQ(vorne::revokeCdHash(uniqueCdHashOf(revoked).bytes, paths_), vorne::kStatusSuccess);
  const auto notarised = copyOf("notarised");
  sign(notarised, options("com.orvel.fixture.notarised", maker(), "ORVELTEAM1"));
  ASSERT_EQ(vorne::notarize(uniqueCdHashOf(notarised), *notary(), paths_), vorne::kStatusSuccess);

  struct Row {
    std::filesystem::path path;
    bool isSigned, isAdHocSigned, isNotarized, isRevoked;
  };
  // The states are not exclusive. An ad hoc file also counts as signed, and a revoked one stays
  // signed: revocation changes only the last column.
  const Row rows[] = {
      {makerSigned, true, false, false, false}, {adhoc, true, true, false, false},
      {unsignedFile, false, false, false, false}, {revoked, true, false, false, true},
      {notarised, true, false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.filename().string());
    // Held by a shared pointer, as the path API hands entries out, and as a
    // plain object on the stack: both reach the API.
    const auto shared = entry(row.path);
    VDPluginFile onStack(row.path.string());
    // The cast gives both list items the same pointer type. The stack object has no owning shared
    // pointer, so an implementation built on shared_from_this would throw for it.
    for (VDPluginPathProtocol* subject : {shared.get(), static_cast<VDPluginPathProtocol*>(&onStack)}) {
      EXPECT_EQ(subject->isSigned(), row.isSigned);
      EXPECT_EQ(subject->isAdHocSigned(), row.isAdHocSigned);
      EXPECT_EQ(subject->isNotarized(), row.isNotarized);
      EXPECT_EQ(subject->isRevoked(), row.isRevoked);
    }
  }
}

TEST_F(EntryLinksTest, AMissingEntryGetsTheAPIsNoSuchPath) {
  const auto missing = entry(dir_ / "missing");
  // Going through member pointers applies the same check to each test. ADD_FAILURE does not leave
  // the function, so one test that fails to throw does not hide the results of the rest.
  for (auto test : {&VDPluginPathProtocol::isSigned, &VDPluginPathProtocol::isAdHocSigned,
                    &VDPluginPathProtocol::isNotarized, &VDPluginPathProtocol::isRevoked}) {
    try {
      ((*missing).*test)();
      ADD_FAILURE() << "a signature test of a missing file did not throw";
    } catch (const VDCodeSignatureError& error) {
      EXPECT_EQ(error.errorCase(), VDCodeSignatureError::NoSuchPath);
    }
  }
}

TEST_F(EntryLinksTest, TheAPIHandsOutTheFileAPIsEntries) {
  const auto path = copyOf("signed");
  sign(path, options("com.orvel.fixture.signed", maker(), "ORVELTEAM1"));
  // The API object is a temporary that is gone after this statement, so the signature has to work
  // without it.
  const auto signature = ValdrinPluginCodeSignatureAPI().getSignature(entry(path));
  EXPECT_EQ(signature->description(), "VDStaticCodeSignature[Path[" + path.string() + "]]");
  const auto executable = signature->getMainExecutable();
  ASSERT_TRUE(executable);
  // The cast shows that the entry has the file API's concrete class, beyond merely offering the
  // protocol.
  EXPECT_NE(dynamic_cast<VDPluginFile*>(executable.get()), nullptr);
  EXPECT_EQ(executable->getPath(), path.string());
  // Completes the circle: an entry that came out of the signature API can put its own signature
  // question back to it.
  EXPECT_TRUE(executable->isSigned());
}

}  // namespace
}  // namespace valdrin
