// The scanning helpers: the depth of the walk, the reason text, the
// suspect-bundle and identifier tests, the pattern escape and the
// trusted-signature test over files signed with the test PKI.
#include "plugins/Nesquar/scanning_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/runtime/utilities/regex.h"
#include "framework/system/codesign/testing/signature_fixtures.h"
#include "plugins/Nesquar/nesquar_strings.h"
#include "plugins/Nesquar/testing/nesquar_test_support.h"
// After the JSON headers: libyara's macros would break them.
#include "framework/files/yara/yara_scan_result.h"

namespace valdrin::nesquar {
namespace {

using ::valdrin::testing::TemporaryTree;
using testing::bundleAt;
using testing::folderAt;
using testing::makeBundle;
using testing::NesquarHub;

// Sorted, so that the comparisons below do not depend on the order of the walk. Only bare names
// are kept, so a file reached by two ways shows up as a repeated name.
std::vector<std::string> namesOf(const std::vector<std::shared_ptr<VDPluginFileProtocol>>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file->getName());
  std::sort(names.begin(), names.end());
  return names;
}

// The folder itself is level 1: limit 1 gives its own files, 2 adds one/middle.txt, 3 adds
// one/two/deep.txt, and 0 or less gives nothing. A link to a file counts as a file, while the pipe
// is in no expected list.
TEST(CollectFilesTest, TheLimitCountsFolderLevelsAndLinksToFoldersAreNotEntered) {
  TemporaryTree tree;
  tree.file("top.txt", "a");
  tree.file("one/middle.txt", "b");
  tree.file("one/two/deep.txt", "c");
  tree.link("file-link", tree.path("top.txt"));
  // Points at the folder that holds it. A walk that entered it would list middle.txt a second time
  // at limit 3, by way of one/loop, and the comparison would fail.
  tree.link("one/loop", tree.path("one"));
  tree.fifo("pipe");
  const auto folder = folderAt(tree.root());
  struct Case {
    std::int64_t limit;
    std::vector<std::string> names;
  };
  for (const auto& [limit, names] : std::vector<Case>{{-1, {}},
                                                      {0, {}},
                                                      {1, {"file-link", "top.txt"}},
                                                      {2, {"file-link", "middle.txt", "top.txt"}},
                                                      {3, {"deep.txt", "file-link", "middle.txt", "top.txt"}}}) {
    EXPECT_EQ(namesOf(collectFiles(*folder, limit)), names) << "limit " << limit;
  }
}

class ScannerTest : public ::testing::Test {
 protected:
  NesquarHub hub;
  // Built from hub, so hub has to stay declared above it: members are initialised in order of
  // declaration.
  PluginScanner scanner{hub, strings::detectionRules()};
  TemporaryTree tree;
};

TEST_F(ScannerTest, TheReasonJoinsEveryResultsRulesAndAFileWhoseScanFailsIsLeftOut) {
  tree.file("a/both.txt", "NESQUAR-TEST-BUNDLE-STATE NESQUAR-TEST-PAYLOAD");
  tree.file("a/one.txt", "NESQUAR-TEST-WORKER");
  tree.file("a/clean.txt", "nothing");
  tree.fifo("a/pipe");
  auto results = scanner.scan(*folderAt(tree.path("a")), 10);
  ASSERT_EQ(results.size(), 2u);
  // The reason follows the order of the results, so they are put in name order first: both.txt
  // gives the first two rules, one.txt the third.
  std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.file->getName() < b.file->getName(); });
  EXPECT_EQ(scanReason(results), "NesquarBundle_State, NesquarPayload, NesquarProcess_Worker");
  EXPECT_EQ(scanReason({}), "");
}

TEST_F(ScannerTest, ResourcesAreScannedTwoLevelsDeepAndOnlyWhenTheirTypeIsWorthIt) {
  const auto path = makeBundle(tree, "Viewer.app", "com.example.viewer", "nqlauncher", "",
                               {{"nqstate.dat", "NESQUAR-TEST-BUNDLE-STATE"},
                                {"sub/config.txt", "NESQUAR-TEST-BUNDLE-CONFIG"},
                                {"sub/deeper/hidden.txt", "NESQUAR-TEST-PAYLOAD"}});
  // The copy stays an ELF program after the marker is appended, so its type alone keeps it out of
  // the results. hidden.txt is left out for another reason: it lies on the third level, below
  // sub/deeper. Four files carry a marker and two are expected.
  std::filesystem::copy_file("/bin/true", tree.path("Viewer.app/Contents/Resources/marked-elf"));
  std::ofstream(tree.path("Viewer.app/Contents/Resources/marked-elf"), std::ios::app) << "NESQUAR-TEST-PAYLOAD";
  const auto results = scanner.scanResources(*bundleAt(path));
  std::vector<std::string> names;
  for (const auto& scanned : results) names.push_back(scanned.file->getName());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.txt", "nqstate.dat"}));
}

TEST(SuspectBundleTest, NeedsTheExecutableAndACompanionWithinTwoLevels) {
  TemporaryTree tree;
  struct Case {
    const char* name;
    std::string executableName;
    std::string executable;  // empty: an ELF program
    std::vector<std::pair<std::string, std::string>> resources;
    bool suspect;
  };
  // Each case expected to fail changes one thing from the first, so a wrong answer points at one
  // condition. Levels count from Resources itself: nqstate.dat is on level 1, x/nqstate.dat on
  // level 2 and x/y/nqstate.dat on level 3, which is too deep.
  const std::vector<Case> cases = {
      {"companion at the top", "nqlauncher", "", {{"nqstate.dat", "state"}}, true},
      {"companion one level down", "nqlauncher", "", {{"x/nqstate.dat", "state"}}, true},
      {"companion two levels down", "nqlauncher", "", {{"x/y/nqstate.dat", "state"}}, false},
      {"other executable name", "launcher", "", {{"nqstate.dat", "state"}}, false},
      {"script executable", "nqlauncher", "#!/bin/sh\necho\n", {{"nqstate.dat", "state"}}, false},
      {"no resources", "nqlauncher", "", {}, false},
  };
  for (const auto& c : cases) {
    const auto path = makeBundle(tree, std::string(c.name) + ".app", "com.example.x", c.executableName, c.executable,
                                 c.resources);
    EXPECT_EQ(isSuspectBundle(*bundleAt(path)), c.suspect) << c.name;
  }
  // Resources as a file, and a link loop below the resources.
  const auto asFile = makeBundle(tree, "file.app", "com.example.x", "nqlauncher");
  tree.file("file.app/Contents/Resources", "not a folder");
  EXPECT_FALSE(isSuspectBundle(*bundleAt(asFile)));
  const auto looping = makeBundle(tree, "loop.app", "com.example.x", "nqlauncher", "", {{"a/readme", "x"}});
  // The link leads back to the top of the resources, so following it would go round again. No
  // companion is planted, so the expected answer is false.
  tree.link("loop.app/Contents/Resources/a/again", tree.path("loop.app/Contents/Resources"));
  EXPECT_FALSE(isSuspectBundle(*bundleAt(looping)));
}

TEST(BundleIdentifierTest, MatchesFromTheStartOnlyAndNeedsAScript) {
  TemporaryTree tree;
  const std::string script = "#!/bin/sh\necho browser\n";
  struct Case {
    const char* identifier;
    std::string executable;
    bool matches;
  };
  // A pattern has to match at the start but need not reach the end, so the .helper identifier
  // passes and the org.sample one does not. The X case shows that the dot is taken literally, the
  // capitals that letter case counts, and the last one that an ELF executable rules out an
  // identifier that matches.
  for (const auto& c : std::vector<Case>{{"com.example.peli", script, true},
                                         {"com.example.peli.helper", script, true},
                                         {"org.sample.com.example.peli", script, false},
                                         {"com.exampleXpeli", script, false},
                                         {"COM.EXAMPLE.PELI", script, false},
                                         {"com.example.peli", "", false}}) {
    // com.example.peli occurs twice in the table, once with a script and once with an ELF program;
    // the suffix gives the second its own folder.
    const auto path = makeBundle(tree, std::string(c.identifier) + (c.executable.empty() ? "-elf" : "") + ".app",
                                 c.identifier, "peli-start", c.executable);
    EXPECT_EQ(matchesBundleIdentifier(*bundleAt(path)), c.matches) << c.identifier;
  }
  EXPECT_EQ(bundleIdentifierPatterns().size(), 9u);
}

TEST(EscapedPatternTest, APathWithPatternCharactersMatchesOnlyItself) {
  const std::string home = "/Users/a.b(c)[d]+*?^$|\\";
  const auto pattern = "^" + escapedForPattern(home) + "$";
  EXPECT_TRUE(regexMatch(home, pattern, 0));
  // Differs from home only in the X for the first dot; an unescaped dot would accept it.
  EXPECT_FALSE(regexMatch("/Users/aXb(c)[d]+*?^$|\\", pattern, 0));
  EXPECT_TRUE(regexMatch("/Users/Ärger", "^" + escapedForPattern("/Users/Ärger") + "$", 0));
}

class TrustedSignatureTest : public signature_testing::SignatureFixtureTest {};

TEST_F(TrustedSignatureTest, NeedsAValidChainOfTwoAndATeamOrAPlatform) {
  NesquarHub hub;
  struct Case {
    const char* name;
    std::string leaf;   // empty: ad hoc
    std::string chain;  // the certificates carried with the leaf
    std::optional<std::string> team;
    std::optional<std::uint32_t> platform;
    bool trusted;
  };
  // The ad hoc and single-certificate cases carry a team, and the third a good chain, so neither
  // half is enough alone. The last carries a second certificate as well as a team, but its chain
  // must also validate.
  const std::vector<Case> cases = {
      {"ad hoc", "", "", "ORVELTEAM1", std::nullopt, false},
      {"one certificate", "foreign-leaf", "", "ORVELTEAM1", std::nullopt, false},
      {"chain without identities", "orvel-leaf", "orvel-chain.pem", std::nullopt, std::nullopt, false},
      {"chain and team", "orvel-leaf", "orvel-chain.pem", "ORVELTEAM1", std::nullopt, true},
      {"chain and platform", "orvel-leaf", "orvel-chain.pem", std::nullopt, 1u, true},
      {"copied chain that does not validate", "foreign-leaf", "foreign-root.pem", "ORVELTEAM1", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto file = copyOf(std::string("signed-") + c.name);
    auto signing = options("com.example.nesquar", c.leaf.empty() ? nullptr : identity(c.leaf, c.chain), c.team);
    signing.platformIdentifier = c.platform;
    sign(file, signing);
    EXPECT_EQ(hasTrustedSignature(hub, entry(file)), c.trusted) << c.name;
  }
  // Files with no signature, or not there at all, must give false instead of throwing.
  EXPECT_FALSE(hasTrustedSignature(hub, entry(copyOf("unsigned"))));
  EXPECT_FALSE(hasTrustedSignature(hub, entry(dir_ / "missing")));
}

}  // namespace
}  // namespace valdrin::nesquar
