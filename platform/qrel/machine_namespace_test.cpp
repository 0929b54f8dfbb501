// The machine's own namespace folders, in a private Vorne machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log/testing.h"
#include "platform/qrel/connection.h"
#include "platform/qrel/listener.h"
#include "platform/qrel/testing/echo_service.h"
#include "platform/qrel/testing/test_support.h"

namespace vorne::qrel {
namespace {

// Listener and connection both keep the default configuration, so this works on the real machine
// folder and must run as root: the folder is expected to belong to uid 0, and its mode 0755 lets
// only the owner add a socket.
TEST(QrelMachineNamespace, RootServiceIsReachedThroughTheRootOwnedSystemFolder) {
  vorne::log::testing::CapturedLog log;
  auto listener = Listener::forService(testing::kEchoServiceName);
  listener->setDelegate(std::make_shared<testing::EchoDelegate>(std::make_shared<testing::EchoObject>()));
  listener->resume();
  EXPECT_EQ(listener->socketPath(), std::filesystem::path(kMachineSystemNamespace) / testing::kEchoServiceName);
  struct stat folder;
  // lstat does not follow links, so a symlink to a directory standing in the folder's place fails
  // the check below.
  ASSERT_EQ(::lstat(kMachineSystemNamespace, &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_uid, 0u);
  EXPECT_EQ(folder.st_mode & 0777, 0755u);

  auto connection = Connection::toService(testing::kEchoServiceName, Connection::kPrivileged);
  connection->setRemoteInterface(testing::echoInterface());
  connection->resume();
  // The call is synchronous, so the flag can be read right after it. An error leaves it false,
  // because the error block does nothing.
  bool replied = false;
  connection->synchronousRemoteProxy([](const ConnectionError&) {})
      ->send("echo:reply:", {"x"}, [&](std::vector<Argument>) { replied = true; });
  EXPECT_TRUE(replied);
  connection->invalidate();
  connection->queue()->sync([] {});
  listener->invalidate();
  EXPECT_FALSE(std::filesystem::exists(listener->socketPath()));
}

// Needs root, since setpriv must change to another uid.
TEST(QrelMachineNamespace, UserCannotPlaceANameInTheSystemNamespace) {
  vorne::log::testing::CapturedLog log;
  std::filesystem::create_directories(kMachineSystemNamespace);
  ::chmod(kMachineSystemNamespace, 0755);
  // uid 501 is the machine's console user.
  testing::ChildProcess user({"/usr/bin/setpriv", "--reuid=501", "--regid=20", "--clear-groups", QREL_TEST_PEER, "bind",
                              kMachineSystemNamespace, kMachineUserNamespaces, "/dev/null"});
  EXPECT_EQ(user.wait(), 1);
  // The exit status alone would not show that nothing was left on disk. A socket left by another
  // test under this name would fail here too.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(kMachineSystemNamespace) / testing::kEchoServiceName));
}

}  // namespace
}  // namespace vorne::qrel
