// App-extension conditions against extension bundles laid out here: the
// executable named by the Info.plist, scripts in the resource folder and
// below it, and bundles that name nothing.

#include "dsl/conditions/app_extension_conditions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dsl/conditions/testing/condition_fixtures.h"
#include "framework/system/ostrevane/ostrevane_protocols.h"

namespace valdrin::dsl {
namespace {

using testing::kMarker;
using testing::kMarkerRule;

// An empty name leaves the CFBundleExecutable key out altogether, which is how the tests get a
// bundle that names no executable.
std::string infoPlist(const std::string& executable) {
  std::string body = executable.empty() ? "" : "<key>CFBundleExecutable</key><string>" + executable + "</string>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>com.example.extension</string>" +
         body + "</dict></plist>\n";
}

class AppExtensionConditionsTest : public testing::TemporaryFolderTest {
 protected:
  // An extension bundle "<name>.appex" with the given files (relative paths
  // and contents) below it.
  std::shared_ptr<VDRegisteredPlugin> extension(const std::string& name,
                                                const std::vector<std::pair<std::string, std::string>>& files) {
    const auto root = dir_ / (name + ".appex");
    for (const auto& [relative, content] : files) {
      // Parent folders come first: "Contents/Vorne/ext" needs Contents/Vorne below the bundle.
      std::filesystem::create_directories((root / relative).parent_path());
      // The path given to write starts at the bundle's folder name, not at root, which already
      // contains dir_.
      write((std::filesystem::path(name + ".appex") / relative).string(), content);
    }
    // With an empty file list the loop creates nothing, so the bundle folder is made here; if it
    // already exists, this changes nothing.
    std::filesystem::create_directories(root);
    return std::make_shared<VDRegisteredPlugin>(VDRegisteredPlugin{"com.example." + name, entry(root)});
  }
};

TEST_F(AppExtensionConditionsTest, ExtensionBinaryYaraScansTheBundlesExecutable) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    bool holds;
  };
  // The "marked" case puts a character before the marker, so the match is not at the file's start.
  // In "escaping", "../../ext" taken from Contents/Vorne would lead to the marked "ext" at the
  // bundle's root, and the condition must still be false.
  const std::vector<Case> cases = {
      {"marked", {{"Contents/Info.plist", infoPlist("ext")}, {"Contents/Vorne/ext", "x" + kMarker}}, true},
      {"clean", {{"Contents/Info.plist", infoPlist("ext")}, {"Contents/Vorne/ext", "nothing here"}}, false},
      // The marker in a file that is not the named executable does not count.
      {"other", {{"Contents/Info.plist", infoPlist("ext")}, {"Contents/Vorne/other", kMarker}}, false},
      {"unnamed", {{"Contents/Info.plist", infoPlist("")}, {"Contents/Vorne/ext", kMarker}}, false},
      {"escaping", {{"Contents/Info.plist", infoPlist("../../ext")}, {"ext", kMarker}}, false},
  };
  // One condition serves all cases, which works because it keeps nothing from one assessment to
  // the next.
  const ExtensionBinaryYara condition(kMarkerRule);
  for (const auto& c : cases) {
    // The case name also names the bundle folder, so no case sees files laid out by another.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(condition.assess(extension(c.name, c.files)), c.holds);
  }
}

TEST_F(AppExtensionConditionsTest, JavaScriptYaraScansTopLevelScriptsOnly) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    bool holds;
  };
  const std::string info = infoPlist("ext");
  // In "last-matches" two plain scripts accompany the marked one, so a script without a match must
  // not end the search. The other cases hold the marker where it must not count, or have no
  // resource folder at all.
  const std::vector<Case> cases = {
      {"last-matches",
       {{"Contents/Info.plist", info},
        {"Contents/Resources/a.js", "plain"},
        {"Contents/Resources/b.js", "plain"},
        {"Contents/Resources/z.js", kMarker}},
       true},
      {"nested", {{"Contents/Info.plist", info}, {"Contents/Resources/lib/inner.js", kMarker}}, false},
      {"upper-case-suffix", {{"Contents/Info.plist", info}, {"Contents/Resources/page.JS", kMarker}}, false},
      {"not-a-script", {{"Contents/Info.plist", info}, {"Contents/Resources/page.html", kMarker}}, false},
      {"no-resources", {{"Contents/Info.plist", info}}, false},
  };
  const JavaScriptYara condition(kMarkerRule);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(condition.assess(extension(c.name, c.files)), c.holds);
  }
}

// Writing "a.js/inside" makes a.js a folder, so it passes the suffix test but is no script. The
// result can be true only through b.js, as the file inside the folder is not a direct child.
TEST_F(AppExtensionConditionsTest, AFolderNamedLikeAScriptIsPassedOver) {
  auto subject = extension("folder", {{"Contents/Info.plist", infoPlist("ext")},
                                      {"Contents/Resources/a.js/inside", kMarker},
                                      {"Contents/Resources/b.js", kMarker}});
  EXPECT_TRUE(JavaScriptYara(kMarkerRule).assess(subject));
}

TEST_F(AppExtensionConditionsTest, SubjectsThatAreNoBundleHoldForNothing) {
  // The plain file contains the marker, so a condition that scanned the url itself instead of a
  // bundle's contents would wrongly hold.
  const auto file = write("plain-file", kMarker);
  // In order: no subject, a subject without a url, a url that is a file, and a url where nothing
  // exists.
  const std::vector<std::shared_ptr<VDRegisteredPlugin>> subjects = {
      nullptr,
      std::make_shared<VDRegisteredPlugin>(VDRegisteredPlugin{"com.example.none", nullptr}),
      std::make_shared<VDRegisteredPlugin>(VDRegisteredPlugin{"com.example.file", entry(file)}),
      std::make_shared<VDRegisteredPlugin>(VDRegisteredPlugin{"com.example.gone", entry(dir_ / "gone.appex")}),
  };
  for (const auto& subject : subjects) {
    EXPECT_FALSE(ExtensionBinaryYara(kMarkerRule).assess(subject));
    EXPECT_FALSE(JavaScriptYara(kMarkerRule).assess(subject));
  }
}

TEST_F(AppExtensionConditionsTest, ErasedConditionsKeepTheirAssessment) {
  auto subject = extension("erased", {{"Contents/Info.plist", infoPlist("ext")}, {"Contents/Vorne/ext", kMarker}});
  // The condition is a temporary that is gone after this statement, so the wrapper can only work
  // from the copy it took.
  const auto erased = ExtensionBinaryYara(kMarkerRule).asLorwynAppExtensionConditions();
  // Stops the test if the list is empty, since erased[0] would then be undefined.
  ASSERT_EQ(erased.size(), 1u);
  EXPECT_TRUE(erased[0].assess(subject));
  // Converting a wrapper again wraps its assessment once more, and the answer must stay the same.
  EXPECT_TRUE(erased[0].asLorwynAppExtensionConditions()[0].assess(subject));
}

}  // namespace
}  // namespace valdrin::dsl
