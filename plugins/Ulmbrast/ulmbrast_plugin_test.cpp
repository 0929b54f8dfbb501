// Ulmbrast over temporary application bundles and archives, the registered
// applications and the metadata search being the hub's doubles: what it
// reports and notifies, what it deletes and in which order, and how it ends
// without applications or without rules.
#include "plugins/Ulmbrast/ulmbrast_plugin.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/testing/temporary_tree.h"
#include "platform/log/testing.h"
#include "platform/metadatasearch/metadata_query.h"
#include "plugins/frame/testing/plugin_test_hub.h"

namespace valdrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Code = ValdrinPluginCompletionStatus::Code;

// An archive holding only this text is reported under the loader rule, one holding both texts
// under both rules, so a test picks its number of matches by what it writes.
constexpr const char* kLoader = "VALDRIN-TEST-MARKER-ULMBRAST-LOADER-7d31";
constexpr const char* kBeacon = "VALDRIN-TEST-MARKER-ULMBRAST-BEACON-2a9f";
const std::string kLoaderRule = "YaraRule[ulmbrast_test_loader]";
const std::string kBeaconRule = "YaraRule[ulmbrast_test_beacon]";

// Looks at the entry itself without following a link, so a deleted link counts as gone while its
// target stays, and a dangling link would still count as present.
bool present(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

class UlmbrastTest : public ::testing::Test {
 protected:
  // The rules are compiled here, in the constructor, not in run(); a test of broken rules
  // therefore gets its object back and sees the failure only when it runs it.
  UlmbrastPlugin plugin(const std::string& rules = ulmbrastRuleText()) {
    UlmbrastPlugin made(hub, rules);
    // Must be set before run(), or the notifications are not collected. Only the path, the
    // callback's last argument, is kept.
    made.setStatusReports(VDPluginStatusCollator(
        [this](const std::string&, const std::string&, const std::string&, const std::string& path) {
          notified.push_back(path);
        }));
    return made;
  }

  // A bundle the registry lists; its archive holds `archive` when given.
  std::string application(const std::string& name, const std::optional<std::string>& archive) {
    const auto bundle = tree.folder(name + ".app");
    tree.file(name + ".app/Contents/Info.plist",
              R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
              R"(<key>CFBundleIdentifier</key><string>com.valdrintest.)" + name + R"(</string></dict></plist>)");
    // An empty string still writes an empty archive; only nullopt leaves the file, and the
    // Resources folder, out.
    if (archive) tree.file(name + ".app/Contents/Resources/" + ulmbrastArchiveName(), *archive);
    // Being in the tree is not enough: the plugin learns of a bundle through this list.
    hub.applications->bundles.push_back(bundle);
    return bundle;
  }
  // Only builds the path; the archive need not exist, so it also serves after a deletion.
  std::string archiveOf(const std::string& bundle) const {
    return bundle + "/Contents/Resources/" + ulmbrastArchiveName();
  }

  static std::vector<std::string> texts(UlmbrastPlugin& plugin) { return testing::statusTexts(plugin.statusReports()); }

  vorne::log::testing::CapturedLog log;
  testing::TemporaryTree tree;
  testing::PluginTestHub hub;
  std::vector<std::string> notified;
};

TEST_F(UlmbrastTest, AnArchiveMatchingTwoRulesIsReportedTwiceThenDeletedThenItsApplication) {
  const auto bundle = application("Both", std::string(kLoader) + " " + kBeacon);
  auto run = plugin();
  EXPECT_EQ(run.run({}, hub, std::nullopt).statusCode(), Code::ThreatRemediated);
  // The order is the point: one 21 per matching rule, one 23 for the archive naming both rules,
  // and the application's 23 last.
  EXPECT_THAT(texts(run),
              ElementsAre("21 Found ULMBRAST infection: " + kLoaderRule, "21 Found ULMBRAST infection: " + kBeaconRule,
                          "23 Success - ULMBRAST infection found matching: [" + kLoaderRule + ", " + kBeaconRule + "]",
                          "23 Success - ULMBRAST bundle found"));
  // One notification per matching rule, so the same path comes twice; the deleted application adds
  // none.
  EXPECT_THAT(notified, ElementsAre(archiveOf(bundle), archiveOf(bundle)));
  EXPECT_FALSE(present(bundle));
}

TEST_F(UlmbrastTest, AnArchiveThatCannotBeDeletedStillHasItsApplicationDeleted) {
  const auto bundle = application("Stuck", kLoader);
  // Only the archive's own path is refused. The application's folder can still go, and takes the
  // archive with it.
  hub.files->undeletable.insert(archiveOf(bundle));
  auto run = plugin();
  // One failed and one successful deletion together make the partial status.
  EXPECT_EQ(run.run({}, hub, std::nullopt).statusCode(), Code::ThreatPartiallyRemediated);
  EXPECT_THAT(texts(run), ElementsAre("21 Found ULMBRAST infection: " + kLoaderRule,
                                      "24 Failure - ULMBRAST infection found matching: [" + kLoaderRule +
                                          "] - Error: deletion refused",
                                      "23 Success - ULMBRAST bundle found"));
  EXPECT_FALSE(present(bundle));
}

TEST_F(UlmbrastTest, ApplicationsWithoutAMatchingArchiveFileAreLeftAlone) {
  std::vector<std::string> bundles = {application("NoResources", std::nullopt), application("Clean", "plain text"),
                                      application("Empty", ""), application("Folder", std::nullopt),
                                      application("Fifo", std::nullopt)};
  // application() can write only a regular file, so the folder and the fifo are put in the
  // archive's place afterwards.
  tree.folder("Folder.app/Contents/Resources/" + ulmbrastArchiveName());
  tree.folder("Fifo.app/Contents/Resources");
  // Opening a fifo to read normally blocks until a writer comes, so a scan that opened this one
  // would hang the test.
  tree.fifo("Fifo.app/Contents/Resources/" + ulmbrastArchiveName());
  auto run = plugin();
  EXPECT_EQ(run.run({}, hub, std::nullopt).statusCode(), Code::NoThreatDetected);
  EXPECT_THAT(run.statusReports().statuses, IsEmpty());
  for (const auto& bundle : bundles) EXPECT_TRUE(present(bundle)) << bundle;
}

TEST_F(UlmbrastTest, TheSearchFindsTheUsersArchivesAndAMatchingLinkGoesAsTheLink) {
  const auto marked = tree.file("stray/" + ulmbrastArchiveName(), kBeacon);
  const auto clean = tree.file("clean/" + ulmbrastArchiveName(), "plain");
  const auto target = tree.file("elsewhere/target", kLoader);
  const auto link = tree.link("linked/" + ulmbrastArchiveName(), target);
  const auto folder = tree.folder("folder/" + ulmbrastArchiveName());
  // The results are given to the hub's double directly, so what the plugin asks the search for is
  // checked separately below.
  hub.files->found = {marked, clean, link, folder};
  auto run = plugin();
  EXPECT_EQ(run.run({}, hub, std::nullopt).statusCode(), Code::ThreatRemediated);
  EXPECT_FALSE(present(marked));
  // Only the target holds the marker, so the link was matched through its content, yet the link
  // alone is deleted.
  EXPECT_FALSE(present(link));
  EXPECT_TRUE(present(target));
  EXPECT_TRUE(present(clean));
  EXPECT_TRUE(present(folder));
  EXPECT_THAT(notified, ElementsAre(marked, link));

  // Stops the test here when no search was made, as the lines below index the first entry.
  ASSERT_EQ(hub.files->searchedFormats.size(), 1u);
  EXPECT_EQ(hub.files->searchedFormats[0], ulmbrastArchivePredicate(::getuid()).format());
  // Comparing with the plugin's own predicate would not notice a lost owner condition, so the user
  // id is also looked for in the text.
  EXPECT_THAT(hub.files->searchedFormats[0],
              ::testing::HasSubstr("kVKItemFSOwnerUserID == " + std::to_string(::getuid())));
  EXPECT_THAT(hub.files->searchedScopes[0], ElementsAre(vorne::Value(vorne::metadata::kQueryScopeComputer)));
}

TEST_F(UlmbrastTest, UnlistableApplicationsEndTheRunBeforeTheSearch) {
  hub.applications->unreadable = true;
  auto run = plugin();
  EXPECT_EQ(run.run({}, hub, std::nullopt).statusCode(), Code::FailedToRemediate);
  EXPECT_THAT(texts(run), ElementsAre("1 Failed to get applications: registry unreadable"));
  // No recorded query means the run returned before starting the search.
  EXPECT_THAT(hub.files->searchedFormats, IsEmpty());
}

TEST_F(UlmbrastTest, RulesThatDoNotCompileEndTheRunWithAFailureBeforeAnythingIsListed) {
  const auto bundle = application("Marked", kLoader);
  // The marked archive can be reached both through the registry and through the search, so a run
  // that went on by either way would delete it.
  hub.files->found = {archiveOf(bundle)};
  auto run = plugin("rule broken {");
  EXPECT_EQ(run.ulmbrastHitYara(), nullptr);
  const auto status = run.run({}, hub, std::nullopt);
  EXPECT_EQ(status.statusCode(), Code::Fail);
  EXPECT_EQ(status.description(), "Failed to initialize plugin");
  // The failure is carried by the returned status alone; the collator gets no entry.
  EXPECT_THAT(run.statusReports().statuses, IsEmpty());
  EXPECT_THAT(hub.files->searchedFormats, IsEmpty());
  EXPECT_TRUE(present(archiveOf(bundle)));
}

}  // namespace
}  // namespace valdrin
