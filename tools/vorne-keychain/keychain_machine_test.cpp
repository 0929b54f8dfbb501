// The keychain tool and the keychain API in a Vorne machine: the system
// keychain belongs to root, a login keychain to its user, and a search covers
// the caller's login keychain and the system keychain.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "framework/system/certificates/keychain_error.h"
#include "framework/system/keychain/keychain_api.h"
#include "platform/facts/accounts.h"

namespace valdrin {
namespace {

const std::string kPki = TEST_PKI_DIR;

// A status of -1 means there is no exit code to report: the pipe or the fork failed, or a signal
// ended the child.
struct ChildRun {
  int status = -1;
  std::string output;
};

// Runs `body` in a child that has become `uid` (uid 0: stays root), with its
// standard output captured; the child's exit status is the result.
ChildRun inChild(uid_t uid, const std::function<int()>& body) {
  int pipeEnds[2];
  // Close-on-exec keeps both original pipe ends out of the tool once it is exec'd. The copy that
  // dup2 puts on standard output does not carry the flag, so it survives the exec.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    // 99 is reported if changing the user fails, and 98 if the exec fails. Both stay clear of the
    // codes these tests expect from the tool: 0, 1, 64 and 77.
    int status = 99;
    const gid_t gid = 20;
    // The groups must go before the uid, because a process that has given up root may no longer
    // change them.
    if (uid == 0 || (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                     ::setresuid(uid, uid, uid) == 0))
      status = body();
    ::_exit(status);
  }
  ::close(pipeEnds[1]);
  // The parent has closed its own write end by now, otherwise the read loop would never see end of
  // file. It reads before it waits, so a child with more output than the pipe holds cannot block
  // forever.
  ChildRun run;
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(count));
  ::close(pipeEnds[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// Takes the arguments by value, since argv needs pointers into strings that are writable and stay
// alive until the exec.
ChildRun tool(uid_t uid, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), VORNE_KEYCHAIN_TOOL);
  return inChild(uid, [&] {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only if execv fails, as a successful exec does not return.
    return 98;
  });
}

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

uid_t avery() { return vorne::userNamed("avery").value().uid; }

// Needs keychains without these certificates at the start, because adding a duplicate exits with
// 1. It leaves its own certificates behind.
TEST(KeychainMachine, UsersFillTheirLoginKeychainAndOnlyRootTheSystemKeychain) {
  ASSERT_EQ(tool(0, {"add", "--system", "--label", "Orvel Root", kPki + "/orvel-root.pem"}).status, 0);
  EXPECT_EQ(tool(avery(), {"add", "--system", kPki + "/foreign-root.pem"}).status, 77);
  ASSERT_EQ(tool(avery(), {"add", "--label", "mine\tand\nmore", kPki + "/foreign-root.pem"}).status, 0);
  EXPECT_EQ(tool(avery(), {"add", kPki + "/foreign-root.pem"}).status, 1) << "a duplicate";
  EXPECT_EQ(tool(avery(), {"add", kPki + "/orvel-root.key"}).status, 1) << "no certificate";

  struct stat system {};
  ASSERT_EQ(::lstat("/Library/Keychains/System.keychain", &system), 0);
  EXPECT_EQ(system.st_uid, 0u);
  EXPECT_EQ(system.st_mode & 0777, 0644u);
  struct stat login {};
  ASSERT_EQ(::lstat("/Users/avery/Library/Keychains/login.keychain-db", &login), 0);
  EXPECT_EQ(login.st_uid, avery());
  EXPECT_EQ(login.st_mode & 0777, 0600u);

  const ChildRun listed = tool(avery(), {"list"});
  EXPECT_EQ(listed.status, 0);
  // The tab and the newline in the label come out as \x09 and \x0a, so a label can neither add a
  // column nor split a line.
  EXPECT_NE(listed.output.find("\tmine\\x09and\\x0amore\t"), std::string::npos) << listed.output;
  // A user's search covers both keychains; root's has no login keychain here.
  EXPECT_EQ(lineCount(tool(avery(), {"find"}).output), 2u);
  EXPECT_EQ(lineCount(tool(0, {"find"}).output), 1u);
  // The label exists only in avery's login keychain, which root's search does not cover.
  EXPECT_EQ(tool(0, {"find", "--label", "mine"}).status, 1);
  EXPECT_NE(tool(0, {"list", "--system"}).output.find("\tOrvel Root\t"), std::string::npos);
}

TEST(KeychainMachine, AUserDeletesFromTheLoginKeychainButNotFromTheSystemKeychain) {
  ASSERT_EQ(tool(0, {"add", "--system", "--label", "system", kPki + "/orvel-root.pem"}).status, 0);
  ASSERT_EQ(tool(avery(), {"add", "--label", "login", kPki + "/foreign-root.pem"}).status, 0);
  // A failed gtest assertion in the forked child would not reach the parent, so the body returns a
  // different number for each step that can go wrong.
  const ChildRun asUser = inChild(avery(), [] {
    ValdrinPluginKeychainAPI api;
    if (api.getCertificates().size() != 2) return 1;
    try {
      api.getCertificates(std::string("system")).at(0)->deleteFromKeychain();
      return 2;
    } catch (const VDKeychainError& error) {
      if (error.errorCase() != VDKeychainError::Unknown) return 3;
    }
    // The refused deletion must leave the login certificate deletable, and afterwards only the
    // system one may be found.
    api.getCertificates(std::string("login")).at(0)->deleteFromKeychain();
    return api.getCertificates().size() == 1 ? 0 : 4;
  });
  EXPECT_EQ(asUser.status, 0);

  ValdrinPluginKeychainAPI api;
  auto system = api.getCertificates(std::string("system"));
  ASSERT_EQ(system.size(), 1u);
  system[0]->deleteFromKeychain();
  // With both keychains emptied, a search that matches nothing exits with 1.
  EXPECT_EQ(tool(0, {"find"}).status, 1);
}

TEST(KeychainMachine, TheToolDeletesByDigest) {
  ASSERT_EQ(tool(0, {"add", "--system", kPki + "/orvel-root.pem"}).status, 0);
  const std::string line = tool(0, {"list", "--system"}).output;
  // The digest is the first tab-separated column: 32 bytes written as 64 hex digits.
  const std::string digest = line.substr(0, line.find('\t'));
  ASSERT_EQ(digest.size(), 64u);
  EXPECT_EQ(tool(avery(), {"delete", "--system", "--sha256", digest}).status, 77);
  EXPECT_EQ(tool(0, {"delete", "--system", "--sha256", digest}).status, 0);
  // The same digest matches nothing the second time, which is an error and not a silent success.
  EXPECT_EQ(tool(0, {"delete", "--system", "--sha256", digest}).status, 1);
  // "abcd" is valid hex but only two bytes long, so it is refused as a usage error.
  EXPECT_EQ(tool(0, {"delete", "--system", "--sha256", "abcd"}).status, 64);
}

}  // namespace
}  // namespace valdrin
