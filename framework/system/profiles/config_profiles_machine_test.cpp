// The configuration-profile API and the profiles tool in a Vorne machine:
// device and user profiles as root and as a user, the entitlement gate,
// failed removals, and malformed profiles in the store.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/profiles/config_profiles_api.h"
#include "platform/facts/accounts.h"
#include "platform/log/testing.h"
#include "platform/posix/testing/child_as_user.h"
#include "platform/values/plist_io.h"

namespace valdrin {
namespace {

// Tests plant files here directly and loosen its mode, going round the install command, to put the
// store in states that command is not used to make.
constexpr const char* kDeviceFolder = "/var/db/ConfigurationProfiles/Device";

using vorne::testing::ChildRun;
using vorne::testing::inChild;

// The machine's profiles tool, as the installed build lays it down.
constexpr const char* kProfilesTool = "/usr/bin/profiles";

// Runs a program in a child process under the given uid. The first argument must be a full path,
// because execv does not search PATH.
ChildRun run(uid_t uid, std::vector<std::string> arguments) {
  return inChild(uid, [&] {
    // These pointers refer into the strings of arguments, so that vector must stay unchanged until
    // execv; the null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // execv returns only when it fails, so 98 means the program could not be started and cannot be
    // mistaken for the 0 or 1 the tests expect from the tool.
    return 98;
  });
}

// Puts the path set by the build in front as argv[0]. The tests install their profiles through
// this helper; profilesTool() runs the installed program instead.
ChildRun tool(uid_t uid, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), VORNE_PROFILES_TOOL);
  return run(uid, std::move(arguments));
}

// Takes the -R -p form of the command line, and goes through the installed path so that the test
// covers what a caller on the machine would start.
ChildRun profilesTool(uid_t uid, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kProfilesTool);
  return run(uid, std::move(arguments));
}

// value() throws when the machine has no such account, so a test stops there instead of going on
// with a wrong uid.
uid_t avery() { return vorne::userNamed("avery").value().uid; }

// A profile file with a home-page payload; `payload` replaces the payload list.
std::string profileFile(const std::string& identifier, std::optional<vorne::Value> payload = std::nullopt) {
  vorne::Dictionary homePage{{"PayloadType", "com.example.browser"}, {"HomePage", "http://example.invalid/"}};
  // With no payload argument, PayloadContent is an array holding the one home-page dictionary. The
  // malformed cases pass an array with a string in it, or a bare string, and the rest of the plist
  // stays valid.
  vorne::Dictionary plist{{"PayloadIdentifier", identifier},
                          {"PayloadDisplayName", "Profile " + identifier},
                          {"PayloadContent", payload.value_or(vorne::Value(vorne::Array{homePage}))}};
  const std::string path = "/tmp/" + identifier + ".mobileconfig";
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // mode is set. Mode 0644 lets the tool read it when it runs as another user.
  std::ofstream(path) << vorne::writeXmlPropertyList(vorne::Value(plist));
  ::chmod(path.c_str(), 0644);
  return path;
}

// The reader hands over the entitlement as Boolean true, so tests of listing and removal pass the
// gate whatever this program's own signature holds.
ValdrinConfigurationProfiles entitledAPI() {
  return ValdrinConfigurationProfiles(
      [] { return vorne::Dictionary{{kConfigurationProfilesEntitlement, true}}; });
}

// Keeps the order and any duplicates of the listing, so comparing with a vector checks count and
// order as well as names.
std::vector<std::string> identifiers(const ValdrinConfigProfilesAPIProtocol::Profiles& profiles) {
  std::vector<std::string> names;
  for (const auto& profile : profiles) names.push_back(profile->getIdentifier());
  return names;
}

// Both installs run as uid 0 and differ only in --user, so each listing has to show its own
// profile and leave out the other.
TEST(ConfigProfilesMachine, RootListsAndRemovesDeviceAndUserProfiles) {
  ASSERT_EQ(tool(0, {"install", profileFile("com.example.device")}).status, 0);
  ASSERT_EQ(tool(0, {"install", "--user", profileFile("com.example.root")}).status, 0);
  auto api = entitledAPI();

  auto device = api.getDeviceProfiles();
  // An assertion that stops the test, because the next lines index device[0].
  ASSERT_EQ(identifiers(device), (std::vector<std::string>{"com.example.device"}));
  EXPECT_EQ(device[0]->profileType(), ConfigProfileType::System);
  ASSERT_EQ(device[0]->payloads().size(), 1u);
  EXPECT_EQ(device[0]->payloads()[0].at("HomePage"), vorne::Value("http://example.invalid/"));
  auto user = api.getUserProfiles();
  ASSERT_EQ(identifiers(user), (std::vector<std::string>{"com.example.root"}));
  EXPECT_EQ(user[0]->profileType(), ConfigProfileType::User);

  // The objects outlive the profiles they remove; device[0] is used again below to ask for the
  // same removal a second time.
  device[0]->remove();
  user[0]->remove();
  EXPECT_TRUE(api.getDeviceProfiles().empty());
  EXPECT_TRUE(api.getUserProfiles().empty());

  // Removing what is gone fails where the caller sees it, after its log line.
  vorne::log::testing::CapturedLog capture;
  try {
    device[0]->remove();
    FAIL() << "no error";
  } catch (const VDConfigProfileError& error) {
    EXPECT_EQ(error.errorCase(), VDConfigProfileError::RemovalError);
    EXPECT_EQ(error.text(), "Failed to delete system profile com.example.device");
  }
  // The thrown text names only the profile, while the log line adds the service's reason after it,
  // so the cause can be found in the log alone.
  EXPECT_EQ(capture.messages({.includePrivate = true}),
            (std::vector<std::string>{"Failed to delete system profile com.example.device: ProfileError(2): "
                                      "No profile with the identifier com.example.device is installed"}));
}

// The device store takes changes from root only: avery's plain install exits with 1, and the same
// command with --user exits with 0.
TEST(ConfigProfilesMachine, AUserRemovesOwnProfilesButNotTheDevicesProfiles) {
  ASSERT_EQ(tool(0, {"install", profileFile("com.example.device")}).status, 0);
  EXPECT_EQ(tool(avery(), {"install", profileFile("com.example.sneaky")}).status, 1);
  ASSERT_EQ(tool(avery(), {"install", "--user", profileFile("com.example.mine")}).status, 0);

  // A gtest failure recorded in the child would not reach this process, so each check returns its
  // own number: 1 and 2 for the listings, 3 and 4 for the device removal, 5 for the final state,
  // and 0 when all hold.
  const ChildRun asUser = inChild(avery(), [] {
    auto api = entitledAPI();
    auto user = api.getUserProfiles();
    if (identifiers(user) != std::vector<std::string>{"com.example.mine"}) return 1;
    auto device = api.getDeviceProfiles();
    if (identifiers(device) != std::vector<std::string>{"com.example.device"}) return 2;
    try {
      // The entitlement opens the listing of device profiles, but removal still depends on the
      // user the process runs as.
      device[0]->remove();
      return 3;
    } catch (const VDConfigProfileError& error) {
      if (error.errorCase() != VDConfigProfileError::RemovalError) return 4;
    }
    user[0]->remove();
    return api.getUserProfiles().empty() && api.getDeviceProfiles().size() == 1 ? 0 : 5;
  });
  EXPECT_EQ(asUser.status, 0);
  // Read again as root from the parent, so the result does not rest on what the child saw.
  EXPECT_EQ(identifiers(entitledAPI().getDeviceProfiles()), (std::vector<std::string>{"com.example.device"}));
}

TEST(ConfigProfilesMachine, TheProfilesToolRemovesWithTheEnginesCommandLine) {
  ASSERT_EQ(tool(0, {"install", profileFile("com.example.device")}).status, 0);
  ASSERT_EQ(tool(avery(), {"install", "--user", profileFile("com.example.mine")}).status, 0);
  // Run by a user it removes that user's profile, never a device profile.
  const ChildRun refused = profilesTool(avery(), {"-R", "-p", "com.example.device"});
  // Only the status and the presence of some error text are fixed here; the exact wording is
  // checked below, for root and an identifier that is no longer installed.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.errorOutput, "");
  const ChildRun mine = profilesTool(avery(), {"-R", "-p", "com.example.mine"});
  EXPECT_EQ(mine.status, 0);
  EXPECT_EQ(mine.errorOutput, "");

  const ChildRun removed = profilesTool(0, {"-R", "-p", "com.example.device"});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.errorOutput, "");
  const ChildRun again = profilesTool(0, {"-R", "-p", "com.example.device"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.errorOutput, "vorne-profiles: No profile with the identifier com.example.device is installed\n");
  // An identifier shaped like a path has to fail with status 1, just as an unknown identifier
  // does.
  EXPECT_EQ(profilesTool(0, {"-R", "-p", "../../../etc/passwd"}).status, 1);
}

// Every refusal throws the same QueryError text, so the log line is what tells an unreadable
// signature from an absent or unsuitable entitlement.
TEST(ConfigProfilesMachine, DeviceProfilesNeedTheEntitlementAsBooleanTrue) {
  ASSERT_EQ(tool(0, {"install", profileFile("com.example.device")}).status, 0);
  using Reader = ValdrinConfigurationProfiles::EntitlementsReader;
  const std::string missing =
      "This plugin may not be entitled to access MDM profiles as it is missing the "
      "'com.orvel.private.kestrelmoor.configurationprofiles' entitlement";
  // The entries false and "true" share the line of an absent entitlement: a value of another type
  // counts the same as no value, even when its text reads true.
  const struct {
    const char* name;
    Reader reader;
    bool lists;
    std::string line;
  } cases[] = {
      {"unreadable signature", []() -> vorne::Dictionary { throw std::runtime_error("no signature"); }, false,
       "Unable to get entitlements for ourselves to check for MDM entitlement."},
      {"no entitlements", [] { return vorne::Dictionary{}; }, false, missing},
      {"false", [] { return vorne::Dictionary{{kConfigurationProfilesEntitlement, false}}; }, false, missing},
      {"text true", [] { return vorne::Dictionary{{kConfigurationProfilesEntitlement, "true"}}; }, false, missing},
      {"true", [] { return vorne::Dictionary{{kConfigurationProfilesEntitlement, true}}; }, true, ""},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so the comparison below sees exactly one line and none from the
    // case before.
    vorne::log::testing::CapturedLog capture;
    ValdrinConfigurationProfiles api(c.reader);
    if (c.lists) {
      EXPECT_EQ(api.getDeviceProfiles().size(), 1u) << c.name;
      continue;
    }
    try {
      api.getDeviceProfiles();
      ADD_FAILURE() << c.name << ": listed";
    } catch (const VDConfigProfileError& error) {
      EXPECT_EQ(error.errorCase(), VDConfigProfileError::QueryError) << c.name;
      EXPECT_EQ(error.text(), "This plugin is not entitled to retrieve MDM system profiles") << c.name;
    }
    EXPECT_EQ(capture.messages({.includePrivate = true}), std::vector<std::string>{c.line}) << c.name;
    // User profiles need no entitlement.
    EXPECT_NO_THROW(api.getUserProfiles()) << c.name;
  }
  // This test program's own signature carries no entitlement.
  EXPECT_THROW(ValdrinConfigurationProfiles(VDAPI()).getDeviceProfiles(), VDConfigProfileError);
}

// A store the service does not trust (writable by others) fails the listing
// as a whole: a QueryError, and no profile from it.
TEST(ConfigProfilesMachine, AListingErrorOfTheServiceIsAQueryError) {
  ASSERT_EQ(tool(0, {"install", profileFile("com.example.device")}).status, 0);
  // The mode is changed after the install, so the install itself still meets a folder it accepts.
  ASSERT_EQ(::chmod(kDeviceFolder, 0777), 0);
  const std::string userFolder = vorne::userWithID(0).value().home + "/Library/ConfigurationProfiles";
  // Nothing was installed with --user in this test, so the folder may not exist yet and chmod
  // would fail without this.
  std::filesystem::create_directories(userFolder);
  ASSERT_EQ(::chmod(userFolder.c_str(), 0777), 0);
  for (const bool device : {true, false}) {
    auto api = entitledAPI();
    try {
      const auto listed = device ? api.getDeviceProfiles() : api.getUserProfiles();
      ADD_FAILURE() << (device ? "device" : "user") << " profiles listed";
    } catch (const VDConfigProfileError& error) {
      EXPECT_EQ(error.errorCase(), VDConfigProfileError::QueryError);
      EXPECT_EQ(error.text(), device ? "Error getting device profiles" : "Error getting user profiles");
    }
  }
}

// Profiles drop out at two stages. Garbage, a wrong file name and a link are logged by file path;
// a bad payload is logged by identifier once the profile has been read. The good profile must
// survive both.
TEST(ConfigProfilesMachine, MalformedProfilesAreSkippedWithALogLine) {
  ASSERT_EQ(tool(0, {"install", profileFile("com.example.good")}).status, 0);
  // The install succeeds with this payload; it is the listing that turns it down.
  ASSERT_EQ(tool(0, {"install", profileFile("com.example.strings", vorne::Value(vorne::Array{"not a dictionary"}))})
                .status,
            0);
  ASSERT_EQ(tool(0, {"install", profileFile("com.example.nolist", vorne::Value("no list"))}).status, 0);
  std::ofstream(std::string(kDeviceFolder) + "/com.example.garbage.plist") << "<plist><dict><key>";
  // The content says com.example.other and the file name com.example.renamed, so the two disagree
  // although the plist itself is well formed.
  std::filesystem::copy_file(profileFile("com.example.other"), std::string(kDeviceFolder) + "/com.example.renamed.plist");
  std::filesystem::create_symlink("/etc/passwd", std::string(kDeviceFolder) + "/com.example.link.plist");

  vorne::log::testing::CapturedLog capture;
  EXPECT_EQ(identifiers(entitledAPI().getDeviceProfiles()), (std::vector<std::string>{"com.example.good"}));
  const auto messages = capture.messages({.includePrivate = true});
  // Searches for a part of a message, since several lines end in a detail that the checks leave
  // open.
  auto logged = [&](const std::string& text) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(logged("Skipping /var/db/ConfigurationProfiles/Device/com.example.garbage.plist: "));
  EXPECT_TRUE(logged("Skipping /var/db/ConfigurationProfiles/Device/com.example.renamed.plist: "
                     "its identifier does not match its file name"));
  EXPECT_TRUE(logged("Skipping /var/db/ConfigurationProfiles/Device/com.example.link.plist: "));
  EXPECT_TRUE(logged("Skipping configuration profile ConfigurationProfile(com.example.strings, device): "
                     "Malformed configuration profile payload"));
  EXPECT_TRUE(logged("Skipping configuration profile ConfigurationProfile(com.example.nolist, device): "
                     "Malformed configuration profile payload"));
}

}  // namespace
}  // namespace valdrin
