// The code-signing and integrity services at the fixed paths of a Vorne
// machine (run in the Vorne sandbox, with this build installed).

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/codesign/codesign.h"
#include "platform/codesign/integrity.h"

namespace vorne {
namespace {

const std::filesystem::path kPki = VALDRIN_TEST_PKI_DIR;
// The integrity tests put their plugins under Contents/Vorne in here. Each folder on the way must
// belong to root and be closed to writes by group and others, or even the guarded plugin answers
// 1.
const std::filesystem::path kBundle = "/Library/Orvel/System/Library/Palvenor/Valdrin.app";

// Signs a copy of a real program. Overwriting lets several tests use the same path, as two of them
// do with "Guarded". A signing failure is recorded as a test failure, but the path is still
// returned and the caller goes on.
std::filesystem::path makerSignedProgram(const std::filesystem::path& path,
                                         const std::string& identifier = "com.orvel.ValdrinFramework.plugins.Test") {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file("/bin/true", path, std::filesystem::copy_options::overwrite_existing);
  SigningOptions options;
  options.identifier = identifier;
  options.identity = SigningIdentity::fromPemFiles(kPki / "orvel-leaf.key", kPki / "orvel-leaf.pem",
                                                   kPki / "orvel-chain.pem");
  EXPECT_EQ(signCode(path, options), kStatusSuccess);
  return path;
}

CodeSignStatus checkAnchorOrvel(const std::filesystem::path& path) {
  std::shared_ptr<StaticCode> code;
  std::shared_ptr<const Requirement> requirement;
  // A file that cannot be opened as code gives its status straight to the caller, while a failing
  // compile of the fixed requirement is recorded as a test failure.
  if (CodeSignStatus status = StaticCode::create(path, "", code); status != kStatusSuccess) return status;
  EXPECT_EQ(Requirement::compile("anchor orvel", requirement), kStatusSuccess);
  return code->checkValidity(kCheckEnforceRevocation | kCheckAllArchitectures, requirement.get());
}

TEST(MachineCodeSigningTest, InstalledTrustStoreTrustsBuildSignedProgramsUntilRevoked) {
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(kMachineTrustStore) / "orvel-root.pem"));
  const auto program = makerSignedProgram("/usr/local/libexec/valdrin-test/plugin", "com.orvel.revoked");
  EXPECT_EQ(checkAnchorOrvel(program), kStatusSuccess);

  std::shared_ptr<StaticCode> code;
  SigningInformation info;
  ASSERT_EQ(StaticCode::create(program, "", code), kStatusSuccess);
  ASSERT_EQ(code->copySigningInformation(info), kStatusSuccess);
  // No ticket was filed for this cdhash, so the lookup finds none. After the revocation there is
  // still no ticket, but the lookup consults the revocation list first and its answer changes.
  EXPECT_EQ(lookupNotarizationTicket(info.uniqueCdHash->bytes, kDigestSHA256), kTicketAbsent);
  ASSERT_EQ(revokeCdHash(info.uniqueCdHash->bytes), kStatusSuccess);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(kMachineCodeSigningDatabase) / "revocations"));
  // The entry must show in the very next lookup, so nothing that RevocationList::load may keep
  // from the earlier call can be allowed to hide it.
  EXPECT_EQ(lookupNotarizationTicket(info.uniqueCdHash->bytes, kDigestSHA256), kTicketRevoked);
  // The program's bytes are the same as at the first check; only the revocation list has changed.
  EXPECT_EQ(checkAnchorOrvel(program), kStatusRevoked);
}

TEST(MachineIntegrityTest, TrustQueryForTheValdrinClass) {
  const auto folder = kBundle / "Contents" / "Vorne";
  // Mode and mark are applied after signing, so they land on the file as signing left it.
  auto plugin = [&](const std::string& name, bool mark) {
    const auto path = makerSignedProgram(folder / name);
    ::chmod(path.c_str(), 0755);
    if (mark) {
      EXPECT_EQ(::setxattr(path.c_str(), vorne::integrityAttributeName("valdrin").c_str(), "1", 1, 0), 0) << errno;
    }
    return path;
  };
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> make;
    int expected;
  };
  const Case cases[] = {
      {"guarded plugin", [&] { return plugin("Guarded", true); }, 0},
      {"unmarked plugin", [&] { return plugin("Unmarked", false); }, 1},
      {"plugin writable by others", [&] { auto p = plugin("Writable", true); ::chmod(p.c_str(), 0757); return p; }, 1},
      {"plugin owned by a user", [&] { auto p = plugin("Owned", true); (void)::chown(p.c_str(), 501, 20); return p; }, 1},
      {"symlink to a guarded plugin", [&] {
         // The target passes on its own, so the 1 comes from the link. create_symlink throws if
         // "Link" already exists, so the test needs a folder without one.
         plugin("Target", true);
         std::filesystem::create_symlink(folder / "Target", folder / "Link");
         return folder / "Link";
       }, 1},
      {"plugin in a user's folder", [&] {
         // The program itself stays owned by root and carries the mark; what fails is the folder
         // above it, which the row hands to uid 501.
         const auto p = makerSignedProgram("/Users/avery/Plugin");
         ::setxattr(p.c_str(), vorne::integrityAttributeName("valdrin").c_str(), "1", 1, 0);
         (void)::chown("/Users/avery", 501, 20);
         ::chmod("/Users/avery", 0755);
         return p;
       }, 1},
      {"missing plugin", [&] { return folder / "Missing"; }, -1},
  };
  for (const Case& c : cases) {
    const auto path = c.make();
    errno = 0;
    EXPECT_EQ(integrityTrustQuery(path.c_str(), "valdrin"), c.expected) << c.name;
    // The folders above the missing plugin pass, so the error is ENOENT from looking up the last
    // component.
    if (c.expected == -1) {
      EXPECT_EQ(errno, ENOENT) << c.name;
    }
  }
  // Every one of them still verifies as the maker's: trust and signature are separate checks.
  EXPECT_EQ(checkAnchorOrvel(folder / "Unmarked"), kStatusSuccess);
}

// A service running as a user asks the guard about the same files: the user
// reads the mark and gets root's answer, but can neither set nor remove it,
// not even on a file of its own.
TEST(MachineIntegrityTest, AUserReadsTheMarkButCannotSetIt) {
  // Made again here so that this test does not depend on another one having run before it.
  const auto guarded = makerSignedProgram(kBundle / "Contents" / "Vorne" / "Guarded");
  ::chmod(guarded.c_str(), 0755);
  ASSERT_EQ(::setxattr(guarded.c_str(), integrityAttributeName("valdrin").c_str(), "1", 1, 0), 0) << errno;
  // Given to uid 501 so that the refusal below cannot be put down to the file belonging to someone
  // else.
  const auto own = makerSignedProgram("/Users/avery/Own");
  ASSERT_EQ(::chown(own.c_str(), 501, 20), 0);

  // Dropping root cannot be undone, so it happens in a child. The child reports through exit codes
  // because a failed expectation there would not reach the parent's results, and _exit skips the
  // exit handlers inherited from the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the uid is 501 the process may no longer change its group to an
    // arbitrary one.
    if (::setgid(20) != 0 || ::setuid(501) != 0) ::_exit(10);
    const auto name = integrityAttributeName("valdrin");
    if (integrityTrustQuery(guarded.c_str(), "valdrin") != 0) ::_exit(11);
    if (::getxattr(guarded.c_str(), name.c_str(), nullptr, 0) < 0) ::_exit(12);
    // Only EPERM counts as the expected refusal; success or another error, such as ENOTSUP, ends
    // with 13.
    if (::setxattr(own.c_str(), name.c_str(), "1", 1, 0) == 0 || errno != EPERM) ::_exit(13);
    if (::removexattr(guarded.c_str(), name.c_str()) == 0) ::_exit(14);
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WIFEXITED comes first because the exit code means nothing if a signal ended the child.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "10 no user, 11 query, 12 read, 13 set, 14 removed: " << status;
  // Confirmed from the parent as well: the user's own file still carries no mark.
  EXPECT_LT(::getxattr(own.c_str(), integrityAttributeName("valdrin").c_str(), nullptr, 0), 0);
}

TEST(MachineIntegrityTest, InternalBuildAllowanceComesFromTheRootOwnedSetting) {
  // Expects a machine that has no setting yet, so it must run before the file is written below.
  EXPECT_EQ(integrityCheckAllowance(kIntegrityAllowInternalPolicies), EPERM) << "absent: not internal";
  const std::filesystem::path setting = kMachineIntegrityConfiguration;
  std::filesystem::create_directories(setting.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the content is on file
  // before the check reads it.
  std::ofstream(setting) << "0x10\n";
  ::chmod(setting.c_str(), 0644);
  EXPECT_EQ(integrityCheckAllowance(kIntegrityAllowInternalPolicies), 0);
  ::chmod(setting.c_str(), 0666);
  // The content still grants the flag; write access for group and others alone voids it.
  EXPECT_EQ(integrityCheckAllowance(kIntegrityAllowInternalPolicies), EPERM);
}

}  // namespace
}  // namespace vorne
