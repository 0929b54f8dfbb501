// Signatures of running processes: signed and unsigned helpers, and a file
// replaced under a running process.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

#include "framework/system/codesign/code_signature_api.h"
#include "framework/system/codesign/code_signature_error.h"
#include "framework/system/codesign/dynamic_code_signature.h"
#include "framework/system/codesign/testing/signature_fixtures.h"
#include "framework/system/process/process.h"
#include "platform/log/testing.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the helper the
// test's own environment.
extern char** environ;

namespace valdrin {
namespace {

using signature_testing::SignatureFixtureTest;

// A helper that runs until the test ends it.
class RunningHelper {
 public:
  // The programs started here are copies of /bin/sleep, so "60" makes a helper end by itself after
  // a minute even if the destructor never runs. The check is an EXPECT because a fatal ASSERT
  // cannot be used in a constructor.
  explicit RunningHelper(const std::filesystem::path& program) {
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("60"), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  ~RunningHelper() {
    // The guard matters: kill with -1, the initial value, would signal every process the test may
    // signal. Waiting after the kill reaps the child; until then its pid would still name a zombie
    // process.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class DynamicSignatureTest : public SignatureFixtureTest {
 protected:
  ValdrinPluginCodeSignatureAPI api_;
};

TEST_F(DynamicSignatureTest, MakerSignedHelperAnswersFromItsRunningCode) {
  const auto program = copyOf("signed-helper", "/bin/sleep");
  // Signed before the helper starts, so the running image already carries the signature.
  sign(program, options("com.orvel.fixture.helper", maker(), "ORVELTEAM1"));
  RunningHelper helper(program);

  const auto signature = api_.getSignature(std::make_shared<VDProcess>(helper.pid()));
  ASSERT_TRUE(signature);
  EXPECT_NE(dynamic_cast<VDDynamicCodeSignature*>(signature.get()), nullptr);
  // The process's own description is nested inside, with pid and file name: pid 4242 would give
  // VDProcess[4242:signed-helper].
  EXPECT_EQ(signature->description(), "VDDynamicCodeSignature[VDProcess[" + std::to_string(helper.pid()) + ":signed-helper]]");
  EXPECT_TRUE(signature->isValid());
  EXPECT_TRUE(signature->isSigned());
  EXPECT_TRUE(signature->isOrvelSigned());
  EXPECT_FALSE(signature->isAdHocSigned());
  EXPECT_EQ(signature->getSigningIdentifier(), "com.orvel.fixture.helper");
  EXPECT_EQ(signature->getCDHash()->data(), uniqueCdHashOf(program).bytes);
  EXPECT_EQ(pathOf(signature->getMainExecutable()), program.string());
}

// Unsigned code is no reason for getSignature to throw. The yes-or-no tests answer false, and only
// asking for the hash, which has no such neutral answer, throws Unsigned.
TEST_F(DynamicSignatureTest, UnsignedHelperHasASignatureThatIsNotSigned) {
  const auto program = copyOf("unsigned-helper", "/bin/sleep");
  RunningHelper helper(program);

  const auto signature = api_.getSignature(std::make_shared<VDProcess>(helper.pid()));
  ASSERT_TRUE(signature);
  EXPECT_FALSE(signature->isValid());
  EXPECT_FALSE(signature->isSigned());
  EXPECT_FALSE(signature->isAdHocSigned());
  EXPECT_FALSE(signature->isRevoked());
  try {
    signature->getCDHash();
    FAIL() << "no error";
  } catch (const VDCodeSignatureError& error) {
    EXPECT_EQ(error.errorCase(), VDCodeSignatureError::Unsigned);
  }
}

TEST_F(DynamicSignatureTest, ReplacingTheFileUnderTheProcessMakesItsSignatureInvalid) {
  const auto program = copyOf("replaced-helper", "/bin/sleep");
  sign(program, options("com.orvel.fixture.replaced", maker(), "ORVELTEAM1"));
  RunningHelper helper(program);
  const auto signature = api_.getSignature(std::make_shared<VDProcess>(helper.pid()));
  ASSERT_TRUE(signature->isValid());

  // A validly signed file put in its place: the process still runs the old one.
  const auto replacement = copyOf("replacement", "/bin/sleep");
  // Identifier, maker and team equal those of the first file, so a difference in signer cannot
  // explain the failed checks below.
  sign(replacement, options("com.orvel.fixture.replaced", maker(), "ORVELTEAM1"));
  // A rename swaps the directory entry and leaves the old file's content to the running process.
  // Writing into the file in place would typically be refused while it is being executed.
  std::filesystem::rename(replacement, program);

  EXPECT_FALSE(signature->isValid());
  EXPECT_FALSE(signature->satisfiesRequirement("anchor orvel"));
}

TEST_F(DynamicSignatureTest, AProcessThatIsGoneThrowsAfterItsErrorLine) {
  pid_t pid = 0;
  {
    // The inner scope ends the helper: its destructor kills and reaps it, so the saved pid no
    // longer names a process when the signature is asked for.
    RunningHelper helper(copyOf("short-lived", "/bin/sleep"));
    pid = helper.pid();
  }
  vorne::log::testing::CapturedLog capture;
  try {
    api_.getSignature(std::make_shared<VDProcess>(pid));
    FAIL() << "no error";
  } catch (const VDCodeSignatureError& error) {
    EXPECT_EQ(error.errorCase(), VDCodeSignatureError::GenericFailure);
  }
  const auto messages = capture.messages({.includePrivate = true});
  // A process that is gone is described by its pid alone, without the ":name" part seen for a live
  // helper. The rest is the text for the service's status.
  const std::string expected = "Failed to get code signature for VDProcess[" + std::to_string(pid) +
                               "]: No such process, or it ended while being checked.";
  EXPECT_NE(std::find(messages.begin(), messages.end(), expected), messages.end());
}

}  // namespace
}  // namespace valdrin
