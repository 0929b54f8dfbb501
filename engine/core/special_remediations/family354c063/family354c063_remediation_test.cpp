// The helper folder's removal and re-creation in a temporary folder: which
// paths are refused, and a link planted at the folder's path. The helper's
// kill runs in a Vorne machine (special_remediations_machine_test.cpp).

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/special_remediations/family354c063/family354c063_remediation.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/messagetracer/testing.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Errors and family results are captured under separate message names and keys, so a test can
// check one kind and show that the other is empty.
constexpr const char* kErrors = "com.orvel.znkv3.error";
constexpr const char* kErrorKey = "com.orvel.message.error";
constexpr const char* kFamilies = "com.orvel.znkv3.family";
constexpr const char* kFamilyKey = "com.orvel.message.family_removed";

class Family354c063Folder : public ::testing::Test {
 protected:
  valdrin::testing::TemporaryTree tree_;
  vorne::messagetracer::testing::CapturedRecords tracer_;
};

TEST_F(Family354c063Folder, IsRemovedAndRecreatedReadOnlyWhenItEndsInAFragment) {
  for (const char* name : {"zoomus", "opener"}) {
    SCOPED_TRACE(name);
    // This is the path of the payload file; its parent is the folder under test, which is
    // therefore not empty when it is removed.
    const std::string folder = tree_.file(std::string(name) + "/payload", "x");
    const std::string path = fs::path(folder).parent_path();
    Family354c063Remediation remediation(path);
    EXPECT_TRUE(remediation.removeDirectory(path));
    EXPECT_TRUE(remediation.recreateDirectory(path, Family354c063Remediation::kRecreatedMode));
    struct stat status {};
    // lstat does not follow a link, so a link at the path would fail the folder check below.
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The mask keeps the set-id and sticky bits as well, so the mode has to be exactly 0555.
    EXPECT_EQ(status.st_mode & 07777, 0555u);
    EXPECT_TRUE(fs::is_empty(path));
    EXPECT_TRUE(remediation.actionRecord().empty());
  }
  // Two results for each of the two names, one for the removal and one for the re-creation.
  EXPECT_THAT(tracer_.values(kFamilies, kFamilyKey),
              ElementsAre("VORNE.354c063", "VORNE.354c063", "VORNE.354c063", "VORNE.354c063"));
  EXPECT_THAT(tracer_.values(kErrors, kErrorKey), IsEmpty());
}

TEST_F(Family354c063Folder, RefusesAPathWhoseFragmentIsNotAtItsEnd) {
  const std::string path = tree_.file("zoomus/x/payload", "x");
  const std::string nested = fs::path(path).parent_path();  // .../zoomus/x
  // The path does end in the fragment, but the check goes by the first occurrence, which here is
  // the parent folder.
  const std::string twice = tree_.folder("zoomus/zoomus");   // the first "zoomus" does not end the path
  Family354c063Remediation remediation(nested);
  EXPECT_FALSE(remediation.removeDirectory(nested));
  EXPECT_FALSE(remediation.removeDirectory(twice));
  // Refusal has to come before deletion, so the payload and the nested folder are both still in
  // place.
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::exists(twice));
  EXPECT_THAT(tracer_.values(kErrors, kErrorKey),
              ElementsAre("VORNE.354c063: Unexpected dirPath: " + nested, "VORNE.354c063: Unexpected dirPath: " + twice));
}

TEST_F(Family354c063Folder, AMissingFolderIsNotCreated) {
  // Only names a path in the tree; nothing is created there. The failed removal is what makes
  // remediate() skip the re-creation.
  const std::string path = tree_.path("opener");
  Family354c063Remediation remediation(path);
  EXPECT_FALSE(remediation.removeDirectory(path));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_THAT(tracer_.values(kErrors, kErrorKey), ElementsAre("VORNE.354c063: Unable to remove directory"));
}

TEST_F(Family354c063Folder, IsNeverCreatedThroughALinkPlantedAtItsPath) {
  const std::string elsewhere = tree_.folder("elsewhere");
  // The link's target does not exist, so a creation that followed the link would make "made"
  // inside the other folder.
  const std::string path = tree_.link("zoomus", elsewhere + "/made");
  Family354c063Remediation remediation(path);
  EXPECT_FALSE(remediation.recreateDirectory(path, Family354c063Remediation::kRecreatedMode));
  EXPECT_FALSE(fs::exists(elsewhere + "/made"));
  // The planted link itself is left as it was: re-creation fails on it and neither replaces nor
  // removes it.
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_THAT(tracer_.values(kErrors, kErrorKey), ElementsAre("VORNE.354c063: Unable to recreate directory"));
}

}  // namespace
}  // namespace valdrin::engine
