// The application-registry API in a Vorne machine whose registry the
// vorne-apps tool fills. Built twice: on a current machine extensions come
// from the registry's records, on one older than Vorne 11 from the
// applications' PlugIns folders; the answers must agree.
#include "framework/system/ostrevane/ostrevane.h"

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/path_protocols.h"
#include "framework/files/version/vorne_version.h"
#include "framework/system/servio/servio_error.h"
#include "platform/appregistry/app_registry.h"
#include "platform/appregistry/testing/bundle_fixture.h"
#include "platform/log/testing.h"

// posix_spawn takes the environment as an argument; passing environ gives the tool this process's
// own variables.
extern char** environ;

namespace valdrin {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using vorne::apps::testing::InfoPlistPlace;
using vorne::apps::testing::makeApplication;
using vorne::apps::testing::makeExtension;
using vorne::apps::testing::writeText;
using vorne::log::testing::CapturedLog;

// The capital "L" matters: the exact-name test asks for the same point in lower case and expects
// nothing.
constexpr const char* kPoint = "com.orvel.Lorwyn.extension";

// Negates the same version test that getAppExtensions uses to choose its route, so the answer also
// tells which route the machine runs.
bool olderMachine() { return !files::runningVorneIsAtLeast(11, 0); }

// Runs the registry tool on one bundle and waits for it, so the registration is finished on
// return. A failed ASSERT here returns from this helper only: the failure is recorded, but the
// calling test goes on.
void registerApp(const fs::path& bundle) {
  // Named strings, not temporaries, because argv needs writable pointers that stay valid through
  // the spawn.
  std::string tool = VORNE_APPS_TOOL;
  std::string command = "register";
  std::string path = bundle.string();
  char* argv[] = {tool.data(), command.data(), path.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "vorne-apps register " << path;
}

std::vector<std::string> identifiers(const std::vector<VDRegisteredPlugin>& plugins) {
  std::vector<std::string> ids;
  for (const auto& plugin : plugins) ids.push_back(plugin.bundleIdentifier);
  return ids;
}

std::vector<std::string> paths(const std::vector<VDRegisteredPlugin>& plugins) {
  std::vector<std::string> found;
  for (const auto& plugin : plugins) found.push_back(plugin.url->getPath());
  return found;
}

// Five extensions are made: Share, Flat and Both count for kPoint, Other names a different point,
// and Upper.APPEX names kPoint but is expected in neither answer because of its suffix's case.
TEST(OstrevaneMachine, ExtensionsOfOnePointAreFoundByExactName) {
  const auto app = makeApplication("/Applications/Reader.app", "com.example.reader");
  makeExtension(app, "Share.appex", "com.example.reader.share", kPoint);
  makeExtension(app, "Flat.appex", "com.example.reader.flat", kPoint, InfoPlistPlace::flat);
  makeExtension(app, "Other.appex", "com.example.reader.other", "com.example.other");
  makeExtension(app, "Upper.APPEX", "com.example.reader.upper", kPoint);
  // Contents/Info.plist is read before a flat one.
  const auto both = makeExtension(app, "Both.appex", "com.example.reader.both", kPoint);
  // The flat copy names the other point, so reading it first would lose Both from the first lookup
  // and add it to the "com.example.other" one.
  writeText(both / "Info.plist", vorne::apps::testing::infoPlist("com.example.reader.both", "com.example.other"));
  registerApp(app);
  // Makes sure the machine is the kind this build was made for; otherwise both builds could pass
  // while running the same route.
  ASSERT_EQ(olderMachine(), VORNE_OLDER_MACHINE);

  VDOstrevane ostrevane;
  const auto found = ostrevane.getAppExtensions(kPoint);
  EXPECT_THAT(identifiers(found),
              UnorderedElementsAre("com.example.reader.share", "com.example.reader.flat", "com.example.reader.both"));
  EXPECT_THAT(paths(found), Contains("/Applications/Reader.app/Contents/PlugIns/Flat.appex"));
  EXPECT_THAT(identifiers(ostrevane.getAppExtensions("com.example.other")), ElementsAre("com.example.reader.other"));
  EXPECT_THAT(ostrevane.getAppExtensions("com.orvel.lorwyn.extension"), IsEmpty());
}

TEST(OstrevaneMachine, ACorruptInfoPlistSkipsOnlyItsExtension) {
  const auto app = makeApplication("/Applications/Reader.app", "com.example.reader");
  makeExtension(app, "Good.appex", "com.example.reader.good", kPoint);
  const auto bad = makeExtension(app, "Bad.appex", "com.example.reader.bad", kPoint);
  registerApp(app);
  // The plist is broken only after registering, so the registry already knows the extension and
  // the lookup is what meets the damage.
  writeText(bad / "Contents" / "Info.plist", "<plist><dict><key>broken");

  VDOstrevane ostrevane;
  CapturedLog log;
  EXPECT_THAT(identifiers(ostrevane.getAppExtensions(kPoint)), ElementsAre("com.example.reader.good"));
  EXPECT_THAT(log.messages(), Contains(HasSubstr("Skipping app extension Path[")));
  EXPECT_THAT(log.messages(), Contains(HasSubstr("Bad.appex")));
  // Both extensions are still counted because getAppExtensionRecords reads no Info.plist; the
  // broken one falls out only in the lookup by point.
  EXPECT_EQ(ostrevane.getAppExtensionRecords(false).size(), 2u);
}

TEST(OstrevaneMachine, PlugInsThatIsAFileSkipsTheApplication) {
  // Broken.app is registered first, so in registry order the scan meets its PlugIns file before it
  // gets to Reader.app.
  const auto broken = makeApplication("/Applications/Broken.app", "com.example.broken");
  writeText(broken / "Contents" / "PlugIns", "not a folder");
  const auto app = makeApplication("/Applications/Reader.app", "com.example.reader");
  makeExtension(app, "Share.appex", "com.example.reader.share", kPoint);
  registerApp(broken);
  registerApp(app);

  VDOstrevane ostrevane;
  // A bad PlugIns does not stop an application from being a bundle, so both are listed.
  EXPECT_THAT(ostrevane.getApplications().size(), 2u);
  EXPECT_THAT(identifiers(ostrevane.getAppExtensions(kPoint)), ElementsAre("com.example.reader.share"));
}

TEST(OstrevaneMachine, RegistryRecordsWithoutURLsOrOfOtherKindsArePassedOver) {
  const auto app = makeApplication("/Applications/Reader.app", "com.example.reader");
  const auto share = makeExtension(app, "Share.appex", "com.example.reader.share", kPoint);
  const std::string appURL = "file:///Applications/Reader.app/";
  const std::string shareURL = "file://" + share.string() + "/";
  using vorne::Dictionary;
  // Of the four Application records only the last is expected to give an application: the first
  // has no URL, the second holds a plain path where the others have a file URL, and the third
  // points to a bundle that was not made. Of the two AppExtension records, only the one with a URL
  // is expected back.
  vorne::apps::writeRecords({
      Dictionary{{"Kind", "Application"}},
      Dictionary{{"Kind", "Application"}, {"URL", "/Applications/Reader.app"}},
      Dictionary{{"Kind", "Application"}, {"URL", "file:///Applications/Missing.app/"}},
      Dictionary{{"Kind", "Application"}, {"URL", appURL}},
      Dictionary{{"Kind", "DocumentType"}, {"Name", "text"}},
      Dictionary{{"Kind", "AppExtension"}, {"BundleIdentifier", "com.example.nowhere"}},
      Dictionary{{"Kind", "AppExtension"}, {"URL", shareURL}, {"BundleIdentifier", "com.example.reader.share"},
                 {"ExtensionPoint", kPoint}, {"Application", appURL}},
  });

  VDOstrevane ostrevane;
  CapturedLog log;
  const auto applications = ostrevane.getApplications();
  // An ASSERT, so that the test ends here rather than index an empty list below.
  ASSERT_EQ(applications.size(), 1u);
  EXPECT_EQ(applications[0]->getPath(), "/Applications/Reader.app");
  EXPECT_THAT(log.messages(), Contains("Got path from Ostrevane that was not a bundle: file:///Applications/Missing.app/"));

  const auto records = ostrevane.getAppExtensionRecords(false);
  EXPECT_THAT(identifiers(records), ElementsAre("com.example.reader.share"));
  EXPECT_EQ(records[0].url->getPath(), share.string());
  // Counted before the getAppExtensions call below, which on a current machine walks the records
  // again and would log the same faults a second time.
  std::size_t faults = 0;
  // starts_with gives a bool, which adds 1 for a matching message and 0 otherwise.
  for (const auto& entry : log.entries()) faults += entry.message.starts_with("Failed to enumerate the system's app extension");
  EXPECT_EQ(faults, 2u);

  EXPECT_THAT(identifiers(ostrevane.getAppExtensions(kPoint)), ElementsAre("com.example.reader.share"));
}

// The same corrupt registry has two outcomes: getApplications logs the status and throws, while
// getAppExtensionRecords just returns nothing.
TEST(OstrevaneMachine, ACorruptRegistryFailsTheApplicationList) {
  writeText(vorne::apps::kRegistryPath, "not a property list");
  VDOstrevane ostrevane;
  CapturedLog log;
  try {
    ostrevane.getApplications();
    // Reached only when nothing was thrown; it records the failure without throwing, so the checks
    // below still run.
    ADD_FAILURE() << "a corrupt registry listed applications";
  } catch (const VDServioError& error) {
    EXPECT_EQ(error.errorCase(), VDServioError::Internal);
    EXPECT_EQ(error.message(), "Failed to enumerate applications: The application registry is corrupt");
  }
  EXPECT_THAT(log.messages(),
              Contains("Failed to enumerate applications due to: 100201 - The application registry is corrupt"));
  EXPECT_THAT(ostrevane.getAppExtensionRecords(false), IsEmpty());
  // The older route goes through getApplications and passes its error on. The current route
  // filters an empty list of records, which is no error.
  if (olderMachine()) {
    EXPECT_THROW(ostrevane.getAppExtensions(kPoint), VDServioError);
  } else {
    EXPECT_THAT(ostrevane.getAppExtensions(kPoint), IsEmpty());
  }
}

}  // namespace
}  // namespace valdrin
