#pragma once
// For the machine tests: profiles put in place with the profiles tool and
// removed by the engine.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/utilities/profiles/config_profile.h"
#include "platform/facts/accounts.h"
#include "platform/posix/testing/child_as_user.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine::testing {

// Installs a profile with one payload through the profiles tool, as `uid`
// (a device profile for root, the user's own otherwise); the tool's status.
inline int installProfile(uid_t uid, const std::string& identifier) {
  const vorne::Dictionary payload{{"PayloadType", "com.example.browser"}, {"HomePage", "http://example.invalid/"}};
  const vorne::Dictionary plist{{"PayloadIdentifier", identifier}, {"PayloadContent", vorne::Array{payload}}};
  const std::string path = "/tmp/" + identifier + ".mobileconfig";
  std::ofstream(path) << vorne::writeXmlPropertyList(vorne::Value(plist));
  ::chmod(path.c_str(), 0644);
  return vorne::testing::inChild(uid, [&] {
    std::vector<std::string> arguments{VORNE_PROFILES_TOOL, "install"};
    if (uid != 0) arguments.push_back("--user");
    arguments.push_back(path);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    return 98;
  }).status;
}

// Removes the installed profile, then asks again: the second removal is
// refused with `refusal` as its message.
inline void expectRemovedOnceThenRefused(const std::string& identifier, const std::string& refusal) {
  const ConfigProfile::RemovalResult removed = ConfigProfile::removeProfile(identifier);
  EXPECT_TRUE(removed.removed);
  EXPECT_EQ(removed.message, "");
  EXPECT_TRUE(ConfigProfile::installedProfiles().empty());
  const ConfigProfile::RemovalResult again = ConfigProfile::removeProfile(identifier);
  EXPECT_FALSE(again.removed);
  EXPECT_EQ(again.message, refusal);
}

inline uid_t avery() { return vorne::userNamed("avery").value().uid; }

}  // namespace valdrin::engine::testing
