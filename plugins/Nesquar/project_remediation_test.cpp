// The repairs: which texts are neutralised and how, what the rewrite keeps
// of the file, that a link is never written through, and the browser
// property list's restoration over the table of known browsers.
#include "plugins/Nesquar/project_remediation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/files/path/plugin_file.h"
#include "platform/values/plist_io.h"
#include "plugins/Nesquar/atomic_rewrite.h"
#include "plugins/Nesquar/testing/nesquar_test_support.h"

namespace valdrin::nesquar {
namespace {

using ::valdrin::testing::TemporaryTree;
using testing::bundleAt;
using testing::contentOf;
using testing::makeBundle;
using testing::NesquarHub;
using testing::plistText;

// The text is read at this call, so a change made to the file before remediate() runs would be
// lost to the older text.
ProjectRemediation repairOf(const std::string& path) {
  return ProjectRemediation{VDLogger("test"), std::make_shared<VDPluginFile>(path), contentOf(path)};
}

TEST(ProjectRemediationTest, EveryBareOccurrenceGetsThePrefixOnceWhateverItsCase) {
  TemporaryTree tree;
  struct Case {
    const char* name;
    std::string text;
    std::string repaired;
  };
  // The prefix goes in with its own spelling and the match keeps its letters: NqInJeCt12( becomes
  // NQ_NEUTRALIZED_NqInJeCt12(. A prefix already there in lower case counts, so that occurrence is
  // not given a second one.
  const std::vector<Case> cases = {
      {"one occurrence", "let a = 1;\nnqinject07();\n", "let a = 1;\nNQ_NEUTRALIZED_nqinject07();\n"},
      {"mixed case", "x NqInJeCt12(y) z", "x NQ_NEUTRALIZED_NqInJeCt12(y) z"},
      {"partly neutralised", "NQ_NEUTRALIZED_nqinject01() nqinject02(a)",
       "NQ_NEUTRALIZED_nqinject01() NQ_NEUTRALIZED_nqinject02(a)"},
      {"prefix in other case counts", "nq_neutralized_nqinject03() nqinject39()",
       "nq_neutralized_nqinject03() NQ_NEUTRALIZED_nqinject39()"},
      {"adjacent", "nqinject04()nqinject05()", "NQ_NEUTRALIZED_nqinject04()NQ_NEUTRALIZED_nqinject05()"},
      {"not ASCII around", "é nqinject06() ü", "é NQ_NEUTRALIZED_nqinject06() ü"},
  };
  for (const auto& c : cases) {
    const auto path = tree.file(std::string(c.name) + ".js", c.text);
    EXPECT_NO_THROW(repairOf(path).remediate()) << c.name;
    EXPECT_EQ(contentOf(path), c.repaired) << c.name;
    EXPECT_TRUE(isAlreadyRepaired(c.repaired)) << c.name;
    // Fails if a text that needs a change already counts as repaired. The partly neutralised case
    // is the one to watch, since it holds a prefixed and a bare occurrence.
    EXPECT_FALSE(isAlreadyRepaired(c.text) && c.text != c.repaired) << c.name;
  }
}

TEST(ProjectRemediationTest, ATextWithNothingBareThrowsProjectPhaseWithTheDiagnosticLinesAndIsLeftAlone) {
  TemporaryTree tree;
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> matches;
  };
  // The expected matches are whole lines in the order found, with their own letter case. An open
  // "nqinject05(" is no full occurrence for the repair and comes with no nqphase line, so its list
  // is empty.
  const std::vector<Case> cases = {
      {"all neutralised", "NQ_NEUTRALIZED_nqinject01()\nnqphase-alpha here\n", {"nqphase-alpha here"}},
      {"none", "plain\nNQPHASE-ZETA too\nnqphase-beta\n", {"NQPHASE-ZETA too", "nqphase-beta"}},
      {"empty", "", {}},
      {"only the rule's half", "nqinject05(", {}},
  };
  for (const auto& c : cases) {
    const auto path = tree.file(std::string(c.name) + ".js", c.text);
    try {
      repairOf(path).remediate();
      ADD_FAILURE() << c.name << " was repaired";
    } catch (const RemediationError& error) {
      EXPECT_EQ(error.errorCase(), RemediationError::Case::ProjectPhase) << c.name;
      EXPECT_EQ(error.payload(), c.matches) << c.name;
    }
    EXPECT_EQ(contentOf(path), c.text) << c.name;
  }
  // A quote inside a match is escaped, so the bounds of each match stay readable in the error's
  // text.
  EXPECT_EQ(RemediationError::projectPhase({"a \"b\""}).text(), "ProjectPhase([\"a \\\"b\\\"\"])");
}

TEST(ProjectRemediationTest, ManyOccurrencesInALargeFileAreAllNeutralised) {
  TemporaryTree tree;
  std::string text;
  // Odd lines carry pattern 11 and even lines pattern 22, one occurrence each, so there are 10000
  // to neutralise.
  for (int i = 0; i < 10000; ++i) text += "line " + std::to_string(i) + " nqinject" + (i % 2 ? "11" : "22") + "(x);\n";
  const auto path = tree.file("many.js", text);
  repairOf(path).remediate();
  const auto repaired = contentOf(path);
  // The prefix has 15 characters, so the file must grow by 150000 bytes; one missed or doubled
  // prefix would change the sum.
  EXPECT_EQ(repaired.size(), text.size() + 10000 * std::string("NQ_NEUTRALIZED_").size());
  EXPECT_TRUE(isAlreadyRepaired(repaired));
}

TEST(AtomicRewriteTest, KeepsModeDatesOwnerAndUserAttributesAndLeavesNoTemporaryFile) {
  TemporaryTree tree;
  const auto path = tree.file("project/app.js", "nqinject08();\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(::setxattr(path.c_str(), "user.nesquar.note", "kept", 4, 0), 0);
  // The first entry is the access time, the second the modification time. Its 500 nanoseconds show
  // that fractions of a second are carried over too.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  repairOf(path).remediate();

  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the name";
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 500);
  char value[16] = {};
  EXPECT_EQ(::getxattr(path.c_str(), "user.nesquar.note", value, sizeof(value)), 4);
  EXPECT_EQ(std::string(value), "kept");
  // The one entry is app.js itself; a second would be a temporary file left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.path("project")), {}), 1);
}

TEST(AtomicRewriteTest, ALinkIsNeverWrittenThrough) {
  TemporaryTree tree;
  const auto target = tree.file("elsewhere/secret.js", "nqinject09();\n");
  const auto link = tree.link("project/app.js", target);
  // The text is read through the link and holds a bare occurrence, so the failure has to come from
  // the rewrite and not from ProjectPhase.
  auto repair = repairOf(link);
  EXPECT_THROW(repair.remediate(), VDPlatformFileError);
  EXPECT_EQ(contentOf(target), "nqinject09();\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // The one entry is the link, so the refused rewrite left no temporary file beside it either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.path("project")), {}), 1);
  const std::string bytes = "x";
  // A path that does not exist is refused as well: the rewrite replaces a file and does not create
  // one.
  EXPECT_THROW(rewriteKeepingAttributes(tree.path("project/missing"),
                                        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}),
               VDPlatformFileError);
}

// A browser bundle whose executable became the table's script.
class BrowserRestoreTest : public ::testing::Test {
 protected:
  // makeBundle() sets up the bundle with the script as its executable. The given text then becomes
  // its property list, so a test can plant one that is empty, malformed or at odds with the
  // bundle.
  std::string plantBrowser(const std::string& name, const std::string& identifier, const std::string& script,
                           const std::string& plist) {
    const auto path = makeBundle(tree, name, identifier, script, "#!/bin/sh\necho NESQUAR-TEST-LAUNCHER\n");
    tree.file(name + "/Contents/Info.plist", plist);
    return path;
  }
  vorne::Value plistOf(const std::string& bundle) { return vorne::readPropertyList(contentOf(bundle + "/Contents/Info.plist")); }

  NesquarHub hub;
  TemporaryTree tree;
  // This is the plugin's own table, loaded anew for each test, so the expected values below depend
  // on its entries.
  vorne::Dictionary table = loadBrowserInfo();
};

TEST_F(BrowserRestoreTest, TheTableKnowsBothBrowsers) {
  // The exact size makes this test fail when a browser is added to the table without being listed
  // here.
  EXPECT_EQ(table.size(), 2u);
  EXPECT_TRUE(table.contains("com.example.peli"));
  EXPECT_TRUE(table.contains("com.example.quill"));
}

TEST_F(BrowserRestoreTest, SetsTheExecutableBackAndFillsOnlyTheValuesLeftEmpty) {
  // CFBundleName is empty and gets the table's "Peli"; CFBundleDisplayName has text and Other is a
  // number, so both stay. CFBundleExecutable is replaced although it is not empty, because the
  // restored value is set without looking at the old one.
  const auto bundle = plantBrowser("Peli.app", "com.example.peli", "peli-start",
                                   plistText({{"CFBundleIdentifier", "com.example.peli"},
                                              {"CFBundleExecutable", "peli-start"},
                                              {"CFBundleName", ""},
                                              {"CFBundleDisplayName", "Mine"},
                                              {"Other", 7}}));
  restoreBrowserBundle(hub, *bundleAt(bundle), table);
  const vorne::Dictionary expected = {{"CFBundleIdentifier", "com.example.peli"},
                                      {"CFBundleExecutable", "Peli"},
                                      {"CFBundleName", "Peli"},
                                      {"CFBundleDisplayName", "Mine"},
                                      {"Other", 7}};
  EXPECT_EQ(plistOf(bundle), vorne::Value(expected));
}

TEST_F(BrowserRestoreTest, ABinaryPropertyListIsReadToo) {
  // The property list starts out empty here and is replaced once the binary form has been made.
  const auto bundle = plantBrowser("Quill.app", "com.example.quill", "quill-start", "");
  const auto xml = plistText({{"CFBundleIdentifier", "com.example.quill"}, {"CFBundleExecutable", "quill-start"}});
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
  ASSERT_NE(root, nullptr);
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  // The length is passed along because a binary property list can hold zero bytes, at which a
  // plain C string would end.
  tree.file("Quill.app/Contents/Info.plist", std::string(bytes, length));
  // The buffer and the tree are separate allocations of libplist, and each needs its own release.
  std::free(bytes);
  plist_free(root);
  restoreBrowserBundle(hub, *bundleAt(bundle), table);
  EXPECT_EQ(*plistOf(bundle).find("CFBundleExecutable"), vorne::Value("Quill"));
}

TEST_F(BrowserRestoreTest, WhatCannotBeReadOrMatchedIsLeftUntouched) {
  struct Case {
    const char* name;
    std::string identifier;
    std::string script;
    std::optional<std::string> plist;  // none: no property list beside the bundle's own
    RemediationError::Case error;
  };
  const auto valid = [](const std::string& identifier, const std::string& script) {
    return plistText({{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", script}});
  };
  // "a list" parses but has no dictionary at its top and "malformed" does not parse; both give
  // BrowserRead. The last two are well formed: com.example.lumenview has no table entry and
  // other-start is not the script expected for com.example.peli, so they give BrowserInfo.
  const std::vector<Case> cases = {
      {"a list", "com.example.peli", "peli-start", "<?xml version=\"1.0\"?><plist><array/></plist>",
       RemediationError::Case::BrowserRead},
      {"malformed", "com.example.peli", "peli-start", "<plist><dict><key>x", RemediationError::Case::BrowserRead},
      {"unknown browser", "com.example.lumenview", "peli-start", valid("com.example.lumenview", "peli-start"),
       RemediationError::Case::BrowserInfo},
      {"not the expected script", "com.example.peli", "other-start", valid("com.example.peli", "other-start"),
       RemediationError::Case::BrowserInfo},
  };
  for (const auto& c : cases) {
    const auto bundle = plantBrowser(std::string(c.name) + ".app", c.identifier, c.script, valid(c.identifier, c.script));
    if (c.plist) tree.file(std::string(c.name) + ".app/Contents/Info.plist", *c.plist);
    const auto before = contentOf(bundle + "/Contents/Info.plist");
    try {
      restoreBrowserBundle(hub, *bundleAt(bundle), table);
      ADD_FAILURE() << c.name << " was restored";
    } catch (const RemediationError& error) {
      EXPECT_EQ(error.errorCase(), c.error) << c.name << ": " << error.text();
    } catch (const std::exception& error) {
      // Reached by an exception of another type: an error of the property-list reader must arrive
      // as a RemediationError, not as itself.
      ADD_FAILURE() << c.name << ": " << error.what();
    }
    EXPECT_EQ(contentOf(bundle + "/Contents/Info.plist"), before) << c.name;
  }
}

TEST_F(BrowserRestoreTest, EntriesWithMissingOrNonTextKeysAreNotUsable) {
  const auto bundle = plantBrowser("Peli.app", "com.example.peli", "peli-start",
                                   plistText({{"CFBundleIdentifier", "com.example.peli"}, {"CFBundleExecutable", "peli-start"}}));
  // In order: an entry that is no dictionary, one without RestoredValue and one whose
  // RestoredValue is a number. The restored value cannot be read as text in each case, so all
  // three end at the same check.
  for (const auto& entry : std::vector<vorne::Value>{vorne::Value("not a dictionary"),
                                                      vorne::Value(vorne::Dictionary{{"ScriptName", "peli-start"}}),
                                                      vorne::Value(vorne::Dictionary{{"RestoredValue", 3}, {"ScriptName", "peli-start"}})}) {
    // The key is the bundle's own identifier, so the lookup succeeds and it is the entry's content
    // that is refused.
    const vorne::Dictionary broken = {{"com.example.peli", entry}};
    try {
      restoreBrowserBundle(hub, *bundleAt(bundle), broken);
      ADD_FAILURE() << "restored";
    } catch (const RemediationError& error) {
      EXPECT_EQ(error.text(), "BrowserInfo(\"com.example.peli\", \"peli-start\")");
    }
  }
}

TEST_F(BrowserRestoreTest, APropertyListThatIsALinkIsNotRewritten) {
  const auto target = tree.file("elsewhere/Info.plist", plistText({{"CFBundleIdentifier", "com.example.peli"},
                                                                    {"CFBundleExecutable", "peli-start"}}));
  const auto bundle = plantBrowser("Peli.app", "com.example.peli", "peli-start", "");
  // The planted list has to go first so that the link can take its name.
  std::filesystem::remove(bundle + "/Contents/Info.plist");
  tree.link("Peli.app/Contents/Info.plist", target);
  const auto before = contentOf(target);
  // The type of the error is left open; what counts is that the link's target keeps its content
  // and the link stays a link.
  EXPECT_ANY_THROW(restoreBrowserBundle(hub, *bundleAt(bundle), table));
  EXPECT_EQ(contentOf(target), before);
  EXPECT_TRUE(std::filesystem::is_symlink(bundle + "/Contents/Info.plist"));
}

}  // namespace
}  // namespace valdrin::nesquar
