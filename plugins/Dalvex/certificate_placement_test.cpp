#include "plugins/Dalvex/certificate_placement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace valdrin::dalvex {
namespace {

namespace fs = std::filesystem;

// A home and an executable's folder in a private folder, with the user
// running the test as their owner.
class CertificatePlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dalvex-place-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home/.ssl/deep");
    fs::create_directories(root_ / "app/sub");
    fs::create_directories(root_ / "elsewhere");
    for (const auto* name : {"home/.ssl/deep/a.pem", "app/b.pem", "app/sub/c.pem", "elsewhere/d.pem"}) {
      std::ofstream(root_ / name) << "-----BEGIN CERTIFICATE-----\n";
    }
    fs::create_directory(root_ / "home/folder.pem");
    fs::create_symlink(root_ / "home/.ssl/deep/a.pem", root_ / "home/link.pem");
    fs::create_symlink(root_ / "elsewhere/d.pem", root_ / "app/e.pem");
    fs::create_directory_symlink(root_ / "home/.ssl", root_ / "home/linked-folder");
    place_ = {::geteuid(), (root_ / "home").string(), (root_ / "app").string()};
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  CertificatePlace place_;
};

TEST_F(CertificatePlacementTest, OnlyOwnRegularFilesInTheHomeOrBesideTheExecutableAreDeletable) {
  struct Case {
    std::string path;
    bool deletable;
  };
  const std::vector<Case> cases = {
      {"home/.ssl/deep/a.pem", true},
      {"app/b.pem", true},
      {"app/sub/c.pem", false},      // below the executable's folder, not beside it
      {"elsewhere/d.pem", false},    // outside both places
      {"home/folder.pem", false},    // no regular file
      {"home/link.pem", false},      // a link, even to an allowed file
      {"app/e.pem", false},          // a link out of the place
      {"home/linked-folder/deep/a.pem", false},  // reached through a linked folder
      {"home/../elsewhere/d.pem", false},        // steps out of the home
      {"home/missing.pem", false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(isDeletableCertificate((root_ / test.path).string(), place_), test.deletable) << test.path;
  }
  EXPECT_FALSE(isDeletableCertificate("home/.ssl/deep/a.pem", place_)) << "relative";
}

TEST_F(CertificatePlacementTest, AnotherOwnersFileOrAnUnknownPlaceIsNotDeletable) {
  const auto inHome = (root_ / "home/.ssl/deep/a.pem").string();
  const auto beside = (root_ / "app/b.pem").string();
  auto otherOwner = place_;
  otherOwner.owner = ::geteuid() + 1;
  EXPECT_FALSE(isDeletableCertificate(inHome, otherOwner));
  EXPECT_FALSE(isDeletableCertificate(beside, otherOwner));

  auto noPlaces = place_;
  noPlaces.ownerHome.clear();
  noPlaces.executableFolder.clear();
  EXPECT_FALSE(isDeletableCertificate(inHome, noPlaces));
  // A home or executable folder of "/" holds nothing of its own.
  auto rootPlaces = place_;
  rootPlaces.ownerHome = "/";
  rootPlaces.executableFolder = "/";
  EXPECT_FALSE(isDeletableCertificate(inHome, rootPlaces));
}

}  // namespace
}  // namespace valdrin::dalvex
