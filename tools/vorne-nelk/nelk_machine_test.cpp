// The directory-service tool in a Vorne machine: reading and deleting
// accounts, refusals, and two deletes at once.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/runtime/utilities/run_command.h"
#include "platform/servio/testing/machine_servio.h"

namespace {

using Lines = std::vector<std::string>;
constexpr const char* kNelk = "/usr/bin/nelk";

std::string contentOf(const std::string& path) {
  std::ifstream file(path);
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

void append(const std::string& path, const std::string& line) { std::ofstream(path, std::ios::app) << line << "\n"; }

// A system account as the machine's installers add one, member of staff.
void addServiceAccount(const std::string& name, int uid) {
  append("/etc/passwd", name + ":x:" + std::to_string(uid) + ":20:Service:/var/empty:/usr/sbin/nologin");
  append("/etc/shadow", name + ":*:19000:0:99999:7:::");
  // The group's own name contains the account's name, as in "svc_alpha:x:401:root,_alpha", so a
  // delete has to drop the member and leave the group name alone.
  append("/etc/group", "svc" + name + ":x:" + std::to_string(uid) + ":root," + name);
}

TEST(Nelk, ReadsDeletesAndRefuses) {
  vorne::servio::testing::installProgram(NELK_PROGRAM, kNelk);
  addServiceAccount("_alpha", 401);
  addServiceAccount("_beta", 402);
  addServiceAccount("_gamma", 403);

  auto result = valdrin::runCommand(kNelk, {".", "-read", "/Users/_alpha", "uid"});
  // Output is split at line feeds, so text ending in one gives an empty last element, and no
  // output at all gives a single empty string.
  EXPECT_EQ(result.output, (Lines{"uid: 401", ""}));
  EXPECT_EQ(result.error, Lines{""});
  EXPECT_EQ(result.status, 0);

  result = valdrin::runCommand(kNelk, {".", "-read", "/Users/_nobody", "uid"});
  EXPECT_EQ(result.output, Lines{""});
  EXPECT_EQ(result.error, (Lines{"nelk: no such account: _nobody", ""}));
  EXPECT_EQ(result.status, 1);

  // Taken once the accounts are added and before any delete, to show that refused deletes leave
  // these files byte for byte the same.
  const std::string before[] = {contentOf("/etc/passwd"), contentOf("/etc/shadow"), contentOf("/etc/group")};
  // An empty name, names holding a slash or a line feed, a leading dash, the two dot names, and
  // two records without the /Users/ prefix.
  for (const std::string record : {"/Users/", "/Users/../admin", "/Users/a/b", "/Users/x\n", "/Users/-x",
                                   "/Users/.", "/Users/..", "/Groups/staff", "_alpha"}) {
    SCOPED_TRACE(record);
    result = valdrin::runCommand(kNelk, {".", "-delete", record});
    EXPECT_EQ(result.status, 1);
    // The line feed in "/Users/x\n" must be made printable in the message, or it would split it
    // and give a third element.
    EXPECT_EQ(result.error.size(), 2u);  // one line
  }
  // This name passes the name check, so the delete gets as far as searching the password file, and
  // must stop there before replacing anything.
  result = valdrin::runCommand(kNelk, {".", "-delete", "/Users/_nobody"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.error, (Lines{"nelk: no such account: _nobody", ""}));
  EXPECT_EQ(contentOf("/etc/passwd"), before[0]);
  EXPECT_EQ(contentOf("/etc/shadow"), before[1]);
  EXPECT_EQ(contentOf("/etc/group"), before[2]);

  // Two deletes at once: the lock serialises them, so neither undoes the other.
  valdrin::CommandResult first, second;
  // Each thread fills its own result, which is read only after both joins. Without the lock both
  // programs could read the same password file, and the later rename would bring back the account
  // the other had removed.
  std::thread one([&] { first = valdrin::runCommand(kNelk, {".", "-delete", "/Users/_alpha"}); });
  std::thread two([&] { second = valdrin::runCommand(kNelk, {".", "-delete", "/Users/_beta"}); });
  one.join();
  two.join();
  // Indexing the first element is fine on success too, since empty error output still holds one
  // empty string.
  EXPECT_EQ(first.status, 0) << first.error[0];
  EXPECT_EQ(second.status, 0) << second.error[0];
  const std::string passwd = contentOf("/etc/passwd");
  EXPECT_EQ(passwd.find("_alpha"), std::string::npos);
  EXPECT_EQ(passwd.find("_beta"), std::string::npos);
  // An account nobody deleted, and root, must survive both rewrites.
  EXPECT_NE(passwd.find("_gamma:x:403:"), std::string::npos);
  EXPECT_NE(passwd.find("root:x:0:0:"), std::string::npos);
  const std::string shadow = contentOf("/etc/shadow");
  EXPECT_EQ(shadow.find("_alpha"), std::string::npos);
  EXPECT_NE(shadow.find("_gamma:"), std::string::npos);
  const std::string group = contentOf("/etc/group");
  // The line feed right after root shows that the member went together with its comma:
  // "root,_alpha" becomes "root".
  EXPECT_NE(group.find("svc_alpha:x:401:root\n"), std::string::npos) << group;
  EXPECT_NE(group.find("svc_gamma:x:403:root,_gamma\n"), std::string::npos) << group;

  result = valdrin::runCommand(kNelk, {"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output[0], "usage: nelk . -read /Users/NAME uid");
}

}  // namespace
