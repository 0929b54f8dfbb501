// The suspicious-folder scan over a tree built in a private temporary
// folder, with a notarisation check that answers by the bundle's name.
#include "plugins/Amberlit/app_folders.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace valdrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

class AppFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/amberlit-folders-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A folder holding the given entries: names ending in "/" are folders
  // (".app" ones bundles), others files.
  fs::path folder(const fs::path& directory, const std::string& name, const std::vector<std::string>& entries) {
    const auto path = directory / name;
    fs::create_directories(path);
    for (const auto& entry : entries) {
      if (entry.ends_with("/")) {
        fs::create_directories(path / entry);
      } else {
        std::ofstream(path / entry) << "x";
      }
    }
    return path;
  }

  static vorne::FileURL url(const fs::path& path) { return vorne::FileURL(path.string(), true); }

  // Bundles named "Notarised*" are notarised; "Unknown*" cannot be checked.
  std::vector<std::string> scan(const std::vector<fs::path>& directories) {
    std::vector<vorne::FileURL> urls;
    for (const auto& directory : directories) urls.push_back(url(directory));
    return unnotarizedAppFolders(urls, [this](const vorne::FileURL& bundle) {
      checked_.push_back(bundle.path());
      const auto name = bundle.lastPathComponent();
      if (name.starts_with("Unknown")) throw std::runtime_error("no answer");
      return name.starts_with("Notarised");
    });
  }

  fs::path root_;
  std::vector<std::string> checked_;
};

TEST_F(AppFoldersTest, OnlyPlainFoldersWithTheirOwnUnnotarisedBundleAndFewEntriesAreCandidates) {
  const auto apps = root_ / "Applications";
  std::vector<std::string> expected;
  const auto candidate = [&](const std::string& name, const std::vector<std::string>& entries) {
    expected.push_back(folder(apps, name, entries).string());
  };
  const auto passedOver = [&](const std::string& name, const std::vector<std::string>& entries) {
    folder(apps, name, entries);
  };

  candidate("Foo", {"Foo.app/", "a", "b", "c"});      // four entries in all
  passedOver("Five", {"Five.app/", "a", "b", "c", "d"});
  passedOver("Empty", {});
  passedOver("Alone", {"Other.app/"});
  passedOver("Cased", {"cased.app/"});                // the whole name, case-sensitive
  passedOver("Copy", {"Copy 2.app/"});
  passedOver("Plain", {"Plain.app"});                 // a file is no bundle
  passedOver("Utilities", {"Utilities.app/"});
  passedOver("Threnn", {"Threnn.app/"});
  candidate("utilities", {"utilities.app/"});
  passedOver("Direct.app", {"Direct.app.app/"});      // a bundle is never a candidate itself
  passedOver("NotarisedApp", {"NotarisedApp.app/"});
  candidate("UnknownApp", {"UnknownApp.app/", "notes/"});
  std::ofstream(apps / "Loose") << "a file";
  // Links are neither folders nor bundles.
  fs::create_symlink(apps / "Foo", apps / "Linked");
  const auto linkedBundle = folder(apps, "LinkedBundle", {});
  fs::create_directory_symlink(apps / "Foo" / "Foo.app", linkedBundle / "LinkedBundle.app");

  EXPECT_THAT(scan({apps}), UnorderedElementsAreArray(expected));
  // The bundle is checked, not its folder.
  EXPECT_THAT(checked_, UnorderedElementsAreArray({(apps / "Foo/Foo.app").string(),
                                                    (apps / "utilities/utilities.app").string(),
                                                    (apps / "NotarisedApp/NotarisedApp.app").string(),
                                                    (apps / "UnknownApp/UnknownApp.app").string()}));
}

TEST_F(AppFoldersTest, DirectoriesAreScannedInOrderAndOneMissingOrLinkedAddsNothing) {
  const auto system = root_ / "Applications";
  const auto user = root_ / "Users/avery/Applications";
  folder(system, "Foo", {"Foo.app/"});
  folder(user, "Foo", {"Foo.app/"});
  folder(root_ / "elsewhere", "Bar", {"Bar.app/"});
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "linked");

  EXPECT_THAT(scan({root_ / "missing", user, root_ / "linked", system}),
              ElementsAre((user / "Foo").string(), (system / "Foo").string()));
}

}  // namespace
}  // namespace valdrin
