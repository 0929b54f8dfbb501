/*
 * Exercises preferences handles against stores in temporary folders, checking the returned value,
 * the last error code and the bytes left on disk. The fixture writes the starting store, a handle
 * reads and changes it, and a fresh handle or the raw file shows what was really written, since a
 * handle goes on answering from its own copy. Writes go through one helper that reads, locks,
 * changes, commits, applies and unlocks in that order. Other processes stand in for a rival lock
 * holder and for a writer that dies midway.
 */
#include "platform/netprefs/preferences.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/netprefs/status.h"
#include "platform/netprefs/testing/store_fixture.h"

namespace vorne::netprefs {
namespace {

using testing::LockHolder;
using testing::serviceOf;
using testing::storeOf;
using testing::TemporaryStore;

const Value kProxies(Dictionary{{"HTTPEnable", Value(1)}, {"HTTPProxy", Value("127.0.0.1")}, {"HTTPPort", Value(8080)}});

std::shared_ptr<Preferences> open(const TemporaryStore& store) { return Preferences::create("test", store.folder()); }

// One write the way every writer makes it; the failure's code stays the last error.
bool setProxies(Preferences& prefs, const std::string& serviceID, Dictionary proxies) {
  // Reading comes before locking, because the lock compares the store with what this handle read.
  auto services = prefs.copyAllNetworkServices();
  if (!services) return false;
  for (auto& service : *services) {
    if (service->serviceID() != serviceID) continue;
    // The service must already have a Proxies entry: copyProtocol gives null without one, and the
    // result is used directly.
    auto protocol = service->copyProtocol(ProtocolType::Proxies);
    if (!prefs.lock()) return false;
    // The chain stops at the first failure, so nothing is applied that was not committed.
    const bool written =
        protocol->setConfiguration(std::move(proxies)) && prefs.commitChanges() && prefs.applyChanges();
    // After a failure the handle keeps its lock, as a successful unlock would overwrite the error
    // code the tests look at.
    if (written) prefs.unlock();
    return written;
  }
  return false;
}

TEST(NetworkPreferences, WritesReadBackThroughANewHandleAndApplyCountsGenerations) {
  TemporaryStore store;
  // B's proxies are null, which serviceOf leaves out, so B has no protocols at all; A's DNS is
  // present but empty, which is a different case.
  store.write(storeOf({serviceOf("A", kProxies, Value(Dictionary{})), serviceOf("B", Value())}));

  auto prefs = open(store);
  auto services = prefs->copyAllNetworkServices();
  ASSERT_TRUE(services);
  ASSERT_EQ(services->size(), 2u);
  EXPECT_EQ((*services)[0]->serviceID(), "A");
  EXPECT_EQ((*services)[1]->serviceID(), "B");
  EXPECT_EQ((*services)[1]->copyProtocol(ProtocolType::Proxies), nullptr);
  // A protocol that is not there gives null without counting as a failure.
  EXPECT_EQ(lastErrorCode(), kStatusOK);
  ASSERT_NE((*services)[0]->copyProtocol(ProtocolType::DNS), nullptr);
  EXPECT_EQ((*services)[0]->copyProtocol(ProtocolType::DNS)->configuration(), Dictionary{});
  EXPECT_EQ(prefs->appliedGeneration(), 0);

  ASSERT_TRUE(setProxies(*prefs, "A", Dictionary{{"SOCKSEnable", Value(1)}}));
  // The second write goes through the same handle, so its own first commit must not make it stale.
  ASSERT_TRUE(setProxies(*prefs, "A", Dictionary{{"SOCKSEnable", Value(0)}})) << lastErrorText();
  // One generation for each apply: 0 before the first write, 2 after the second.
  EXPECT_EQ(prefs->appliedGeneration(), 2);

  // The temporary handle may go out of scope here, since each service holds a shared pointer to
  // its preferences.
  auto again = open(store)->copyAllNetworkServices();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0]->copyProtocol(ProtocolType::Proxies)->configuration(),
            (Dictionary{{"SOCKSEnable", Value(0)}}));
  EXPECT_EQ((*again)[0]->copyProtocol(ProtocolType::DNS)->configuration(), Dictionary{});
  EXPECT_FALSE(std::filesystem::exists(store.path(std::string(kStoreFileName) + ".new")));
}

TEST(NetworkPreferences, AMissingStoreHasNoServicesAndTheFirstCommitMakesIt) {
  TemporaryStore store;
  // Only the last folder is missing; its parent exists, as making a store folder requires.
  const std::string folder = store.folder() + "/SystemConfiguration";
  auto prefs = Preferences::create("test", folder);
  auto services = prefs->copyAllNetworkServices();
  ASSERT_TRUE(services);
  EXPECT_TRUE(services->empty());

  ASSERT_NE(prefs->addNetworkService("W", "Wired"), nullptr);
  EXPECT_EQ(prefs->addNetworkService("W", "Again"), nullptr);
  EXPECT_EQ(lastErrorCode(), kStatusInvalidArgument);
  // Nothing was there when the handle read and nothing is there now, so the lock is not stale.
  ASSERT_TRUE(prefs->lock()) << lastErrorText();
  ASSERT_TRUE(prefs->commitChanges()) << lastErrorText();
  ASSERT_TRUE(prefs->unlock());

  auto again = Preferences::create("test", folder)->copyAllNetworkServices();
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0]->name(), "Wired");
}

TEST(NetworkPreferences, TheLockNeverWaitsAndEachRefusalHasItsCode) {
  TemporaryStore store;
  store.write(storeOf({serviceOf("A", kProxies)}));
  auto prefs = open(store);

  {
    // The child process holds the lock until this scope closes, so the lock taken after it must
    // succeed.
    LockHolder other(store.folder());
    ASSERT_TRUE(other.holding());
    EXPECT_FALSE(prefs->lock());
    EXPECT_EQ(lastErrorCode(), kStatusBusy);
  }

  ASSERT_TRUE(prefs->lock());
  EXPECT_FALSE(prefs->lock());
  EXPECT_EQ(lastErrorCode(), kStatusLocked);
  // A second handle of the same process is another holder too.
  EXPECT_FALSE(open(store)->lock());
  EXPECT_EQ(lastErrorCode(), kStatusBusy);
  ASSERT_TRUE(prefs->unlock());

  // Unlocking clears the held state: a second unlock, a commit and an apply are all refused with
  // 1007.
  EXPECT_FALSE(prefs->unlock());
  EXPECT_EQ(lastErrorCode(), kStatusNeedLock);
  EXPECT_FALSE(prefs->commitChanges());
  EXPECT_EQ(lastErrorCode(), kStatusNeedLock);
  EXPECT_FALSE(prefs->applyChanges());
  EXPECT_EQ(lastErrorCode(), kStatusNeedLock);
}

TEST(NetworkPreferences, AHandleGoesStaleWhenTheStoreChangesAfterItRead) {
  TemporaryStore store;
  store.write(storeOf({serviceOf("A", kProxies)}));
  auto early = open(store);
  // This read fixes the handle's copy. Without it the handle would first read after the other
  // write, and would not be stale.
  ASSERT_TRUE(early->copyAllNetworkServices());

  ASSERT_TRUE(setProxies(*open(store), "A", Dictionary{}));
  const auto written = store.storeBytes();

  EXPECT_FALSE(early->lock());
  EXPECT_EQ(lastErrorCode(), kStatusStale);
  // Listing the services still works from the old copy; it is the lock that refuses, before
  // anything reaches the file.
  EXPECT_FALSE(setProxies(*early, "A", Dictionary{{"HTTPEnable", Value(1)}}));
  EXPECT_EQ(store.storeBytes(), written);
  // The refused lock was let go.
  EXPECT_TRUE(open(store)->lock());
}

TEST(NetworkPreferences, ACorruptStoreIsRefusedAndLeftAsItWas) {
  // Well-formed XML, yet refused: two services share the ID A, so an ID would no longer name one
  // service.
  const std::string duplicate = "<plist><dict><key>NetworkServices</key><array>"
                                "<dict><key>ServiceID</key><string>A</string></dict>"
                                "<dict><key>ServiceID</key><string>A</string></dict></array></dict></plist>";
  for (const std::string& bytes : {std::string("not a property list"), std::string(""),
                                   std::string("<plist><array/></plist>"),
                                   std::string("<plist><dict><key>NetworkServices</key><string>x</string></dict></plist>"),
                                   std::string("<plist><dict><key>NetworkServices</key><array><dict/></array></dict></plist>"),
                                   duplicate}) {
    SCOPED_TRACE(bytes);
    TemporaryStore store;
    store.writeBytes(kStoreFileName, bytes);
    auto prefs = open(store);
    EXPECT_FALSE(prefs->copyAllNetworkServices());
    EXPECT_EQ(lastErrorCode(), kStatusCorrupt);
    EXPECT_NE(lastErrorText().find(store.path(kStoreFileName)), std::string::npos) << lastErrorText();
    // Locking needs a readable store too, so it fails with the same code instead of opening the
    // way to an overwrite.
    EXPECT_FALSE(prefs->lock());
    EXPECT_EQ(lastErrorCode(), kStatusCorrupt);
    EXPECT_EQ(store.storeBytes(), bytes);
  }
}

TEST(NetworkPreferences, NoLinkOrSpecialFileIsFollowedOrRead) {
  TemporaryStore elsewhere;
  elsewhere.write(storeOf({serviceOf("A", kProxies)}));
  TemporaryStore store;
  // The link leads to a valid store, so the read can only fail because the link itself is refused.
  ASSERT_EQ(::symlink(elsewhere.path(kStoreFileName).c_str(), store.path(kStoreFileName).c_str()), 0);
  EXPECT_FALSE(open(store)->copyAllNetworkServices());
  EXPECT_NE(lastErrorText().find("symbolic link"), std::string::npos) << lastErrorText();

  TemporaryStore fifo;
  // The FIFO has no writer, so an ordinary blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo(fifo.path(kStoreFileName).c_str(), 0600), 0);
  EXPECT_FALSE(open(fifo)->copyAllNetworkServices());

  const std::string linkedFolder = store.folder() + "/linked";
  ASSERT_EQ(::symlink(elsewhere.folder().c_str(), linkedFolder.c_str()), 0);
  EXPECT_FALSE(Preferences::create("test", linkedFolder)->copyAllNetworkServices());
  EXPECT_FALSE(Preferences::create("test", linkedFolder)->lock());
}

TEST(NetworkPreferences, AWriterKilledBeforeTheRenameLeavesTheOldStoreWhole) {
  TemporaryStore store;
  store.write(storeOf({serviceOf("A", kProxies)}));
  const auto before = store.storeBytes();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set in the child only, after the fork, so the parent's own write further down is not killed.
    // If the hook never ran, the child would exit normally and the signal check would fail.
    setBeforeRenameHookForTesting([] { ::raise(SIGKILL); });
    setProxies(*open(store), "A", Dictionary{});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  EXPECT_EQ(store.storeBytes(), before);
  // The dead writer's half-made file is there, and in nobody's way.
  EXPECT_TRUE(std::filesystem::exists(store.path(std::string(kStoreFileName) + ".new")));
  // The dead writer's lock ended with its process, and the next replace removes the leftover
  // before making its own temporary file.
  auto prefs = open(store);
  ASSERT_TRUE(prefs->copyAllNetworkServices());
  ASSERT_TRUE(setProxies(*prefs, "A", Dictionary{})) << lastErrorText();
  EXPECT_EQ(store.read(), storeOf({serviceOf("A", Value(Dictionary{}))}));
  EXPECT_FALSE(std::filesystem::exists(store.path(std::string(kStoreFileName) + ".new")));
}

TEST(NetworkPreferences, ACorruptAppliedFileFailsTheApplyAfterTheCommit) {
  TemporaryStore store;
  store.write(storeOf({serviceOf("A", kProxies)}));
  store.writeBytes(kAppliedFileName, "garbage");
  auto prefs = open(store);
  // Commit runs before apply, so this returns false although the new proxies are already in the
  // store, as the read below shows.
  EXPECT_FALSE(setProxies(*prefs, "A", Dictionary{}));
  EXPECT_EQ(lastErrorCode(), kStatusCorrupt);
  EXPECT_EQ(store.read(), storeOf({serviceOf("A", Value(Dictionary{}))}));
  EXPECT_EQ(store.bytes(kAppliedFileName), "garbage");
}

}  // namespace
}  // namespace vorne::netprefs
