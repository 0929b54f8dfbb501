/*
 * Checks which step of changing a store fails for a user without rights, and that the system's
 * store comes out owned by root. Stores are prepared in the parent, then a child process goes
 * through load, lock, set and commit. The child reports by exit code: 0 when the expected step
 * failed with kStatusAccessError, another number for the step that went differently. The last test
 * writes to the default folder and counts on finding no services there beforehand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/netprefs/preferences.h"
#include "platform/netprefs/status.h"
#include "platform/netprefs/testing/store_fixture.h"

// Writers without rights, and the system's own store, in a Vorne machine.
namespace vorne::netprefs {
namespace {

using testing::serviceOf;
using testing::storeOf;
using testing::TemporaryStore;

// Not empty on purpose: the tests try to replace it with an empty dictionary, so a write that got
// through would change the stored bytes.
const Value kProxies(Dictionary{{"HTTPEnable", Value(1)}, {"HTTPProxy", Value("127.0.0.1")}, {"HTTPPort", Value(8080)}});

std::shared_ptr<Preferences> open(const TemporaryStore& store) { return Preferences::create("test", store.folder()); }

TEST(NetworkPreferences, WritersWithoutRightsGetThePermissionCodeAndChangeNothing) {
  // The folder is read-only: the handle may lock and change its copy, the
  // commit cannot make its file.
  TemporaryStore readOnlyFolder;
  readOnlyFolder.write(storeOf({serviceOf("A", kProxies)}));
  // Made beforehand, because a lock file could not be created once the folder is read-only.
  readOnlyFolder.writeBytes(kLockFileName, "");
  testing::giveToUnprivilegedUser(readOnlyFolder.folder());
  const auto before = readOnlyFolder.storeBytes();
  EXPECT_EQ(testing::runInChild(
                [&] {
                  // Done in the child, which can change the mode because the folder was given to
                  // its user.
                  if (::chmod(readOnlyFolder.folder().c_str(), 0555) != 0) return 10;
                  auto prefs = open(readOnlyFolder);
                  auto services = prefs->copyAllNetworkServices();
                  auto protocol = (*services)[0]->copyProtocol(ProtocolType::Proxies);
                  if (!prefs->lock()) return 11;
                  if (!protocol->setConfiguration(Dictionary{})) return 12;
                  if (prefs->commitChanges()) return 13;
                  return lastErrorCode() == kStatusAccessError ? 0 : 14;
                },
                true),
            0);
  EXPECT_EQ(readOnlyFolder.storeBytes(), before);

  // The store file belongs to someone else: setting is refused already.
  TemporaryStore foreignStore;
  foreignStore.write(storeOf({serviceOf("A", kProxies)}));
  foreignStore.writeBytes(kLockFileName, "");
  ::chmod(foreignStore.folder().c_str(), 0755);
  ::chmod(foreignStore.path(kLockFileName).c_str(), 0666);
  ::chmod(foreignStore.path(kStoreFileName).c_str(), 0444);
  // Here the lock succeeds, as its file is writable for everybody, and setConfiguration() fails on
  // the store file's mode before the handle's copy is touched.
  EXPECT_EQ(testing::runInChild(
                [&] {
                  auto prefs = open(foreignStore);
                  auto services = prefs->copyAllNetworkServices();
                  if (!services) return 10;
                  auto protocol = (*services)[0]->copyProtocol(ProtocolType::Proxies);
                  if (!prefs->lock()) return 11;
                  if (protocol->setConfiguration(Dictionary{})) return 12;
                  return lastErrorCode() == kStatusAccessError ? 0 : 13;
                },
                true),
            0);
}

TEST(NetworkPreferences, TheSystemStoreIsRootsAndAUserWithoutRightsCannotHoldItsLock) {
  auto prefs = Preferences::create("test");
  ASSERT_EQ(prefs->folder(), "/Library/Preferences/SystemConfiguration");
  // Adding before locking is allowed: it changes only the handle's copy. lock() then compares the
  // store with what was read, and the commit writes the new service.
  ASSERT_NE(prefs->addNetworkService("A", "Wired"), nullptr);
  ASSERT_TRUE(prefs->lock()) << lastErrorText();
  ASSERT_TRUE(prefs->commitChanges() && prefs->applyChanges()) << lastErrorText();
  ASSERT_TRUE(prefs->unlock());
  for (const char* name : {kStoreFileName, kLockFileName, kAppliedFileName}) {
    struct stat status {};
    ASSERT_EQ(::lstat((prefs->folder() + "/" + name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_uid, 0u) << name;
    // 022 are the write bits of group and others: 0644 passes, 0664 leaves 020 and fails.
    EXPECT_EQ(status.st_mode & 022, 0u) << name;
  }

  // The parent has unlocked by now, so the refusal must come from missing rights and not from
  // kStatusBusy. Reading still works and shows the one service added above.
  EXPECT_EQ(testing::runInChild(
                [] {
                  auto mine = Preferences::create("test");
                  auto services = mine->copyAllNetworkServices();
                  if (!services || services->size() != 1) return 10;
                  if (mine->lock()) return 11;
                  return lastErrorCode() == kStatusAccessError ? 0 : 12;
                },
                true),
            0);
  // The child's failed attempt must not leave the lock held.
  EXPECT_TRUE(Preferences::create("test")->lock());
}

}  // namespace
}  // namespace vorne::netprefs
