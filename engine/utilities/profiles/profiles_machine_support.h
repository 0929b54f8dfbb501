#pragma once
// For the machine tests: profiles put in place with the profiles tool, and
// work done as another user.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/facts/accounts.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine::testing {

// Runs `body` in a child that has become `uid` (0: stays root); its result
// is the child's exit status, -1 when it did not end normally.
inline int inChild(uid_t uid, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    int status = 99;
    const gid_t gid = 20;
    if (uid == 0 ||
        (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0)) {
      try {
        status = body();
      } catch (...) {
        status = 97;
      }
    }
    ::_exit(status);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Installs a profile with one payload through the profiles tool, as `uid`
// (a device profile for root, the user's own otherwise); the tool's status.
inline int installProfile(uid_t uid, const std::string& identifier) {
  const vorne::Dictionary payload{{"PayloadType", "com.example.browser"}, {"HomePage", "http://example.invalid/"}};
  const vorne::Dictionary plist{{"PayloadIdentifier", identifier}, {"PayloadContent", vorne::Array{payload}}};
  const std::string path = "/tmp/" + identifier + ".mobileconfig";
  std::ofstream(path) << vorne::writeXmlPropertyList(vorne::Value(plist));
  ::chmod(path.c_str(), 0644);
  return inChild(uid, [&] {
    std::vector<std::string> arguments{VORNE_PROFILES_TOOL, "install"};
    if (uid != 0) arguments.push_back("--user");
    arguments.push_back(path);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    return 98;
  });
}

inline uid_t avery() { return vorne::userNamed("avery").value().uid; }

}  // namespace valdrin::engine::testing
