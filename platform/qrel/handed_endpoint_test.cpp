#include "platform/qrel/handed_endpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/log/testing.h"
#include "platform/qrel/connection.h"
#include "platform/qrel/listener.h"
#include "platform/qrel/testing/echo_service.h"
#include "platform/qrel/testing/test_support.h"

namespace vorne::qrel {
namespace {

using testing::kEchoServiceName;

class QrelHandedEndpointTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv(kHandedEndpointsVariable); }

  // Binds the name as a service manager does and hands the socket over under
  // the variable, as descriptor `fd`.
  UniqueFd handOver(const std::string& name, int fd) {
    std::filesystem::path path;
    std::string reason;
    UniqueFd bound = bindService(namespaces_.roots(), NamespaceScope::System, name, path, reason);
    EXPECT_TRUE(bound) << reason;
    EXPECT_EQ(::dup2(bound.get(), fd), fd);
    ::setenv(kHandedEndpointsVariable, (name + "=" + std::to_string(fd)).c_str(), 1);
    return bound;
  }

  std::shared_ptr<Listener> echoListener() {
    auto listener = Listener::forService(kEchoServiceName, configuration());
    listener->setDelegate(std::make_shared<testing::EchoDelegate>(std::make_shared<testing::EchoObject>()));
    return listener;
  }

  Configuration configuration() const { return Configuration{namespaces_.roots(), nullptr}; }

  bool echoAnswers() {
    auto connection = Connection::toService(kEchoServiceName, 0, configuration());
    connection->setRemoteInterface(testing::echoInterface());
    connection->resume();
    bool replied = false;
    connection->synchronousRemoteProxy([](const ConnectionError&) {})->send("echo:reply:", {"hello"},
                                                                          [&](std::vector<Argument>) { replied = true; });
    connection->invalidate();
    connection->queue()->sync([] {});
    return replied;
  }

  vorne::log::testing::CapturedLog log_;
  testing::TemporaryNamespaces namespaces_;
};

TEST_F(QrelHandedEndpointTest, VariableNamesDescriptorsFromThree) {
  EXPECT_EQ(handedEndpointsValue({"a.b", "c"}), "a.b=3,c=4");
  EXPECT_EQ(handedEndpointsValue({}), "");
}

TEST_F(QrelHandedEndpointTest, AClientThatCameBeforeTheListenerIsAnsweredAndTheSocketOutlivesIt) {
  // A high number stands for the job's descriptor 3, which the test runner may use.
  constexpr int kHanded = 200;
  UniqueFd manager = handOver(kEchoServiceName, kHanded);

  // The client calls first; the service resumes a moment later.
  bool early = false;
  std::thread client([&] { early = echoAnswers(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto listener = echoListener();
  listener->resume();
  client.join();
  EXPECT_TRUE(early);
  EXPECT_TRUE(::fcntl(kHanded, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(listener->socketPath(), namespaces_.roots().system / kEchoServiceName);

  // Invalidating leaves the name and the manager's socket: the next start of
  // the service takes it again (here: another listener on the manager's copy).
  listener->invalidate();
  listener.reset();
  EXPECT_TRUE(std::filesystem::exists(namespaces_.roots().system / kEchoServiceName));
  ASSERT_EQ(::dup2(manager.get(), kHanded + 1), kHanded + 1);
  ::setenv(kHandedEndpointsVariable, (std::string(kEchoServiceName) + "=" + std::to_string(kHanded + 1)).c_str(), 1);
  bool queued = false;
  std::thread again([&] { queued = echoAnswers(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto second = echoListener();
  second->resume();
  again.join();
  EXPECT_TRUE(queued);
  second->invalidate();
}

TEST_F(QrelHandedEndpointTest, OnlyAListeningSocketOfTheNameInANamespaceFolderIsTaken) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  // A listening socket of another name, a pipe and a closed number.
  std::filesystem::path path;
  std::string reason;
  UniqueFd other = bindService(namespaces_.roots(), NamespaceScope::System, "com.test.other", path, reason);
  ASSERT_TRUE(other) << reason;
  const std::vector<std::filesystem::path> folders = {namespaces_.roots().system};
  for (const auto& [name, fd] : std::vector<std::pair<std::string, int>>{
           {kEchoServiceName, other.get()}, {kEchoServiceName, readEnd.get()}, {kEchoServiceName, 900}}) {
    SCOPED_TRACE(fd);
    ::setenv(kHandedEndpointsVariable, (name + "=" + std::to_string(fd)).c_str(), 1);
    std::filesystem::path served;
    EXPECT_FALSE(takeHandedEndpoint(name, folders, served));
  }
  // Right socket, but outside the folders the caller serves in.
  ::setenv(kHandedEndpointsVariable, ("com.test.other=" + std::to_string(other.get())).c_str(), 1);
  std::filesystem::path served;
  EXPECT_FALSE(takeHandedEndpoint("com.test.other", {namespaces_.folder()}, served));
  // Taken once only.
  UniqueFd taken = takeHandedEndpoint("com.test.other", folders, served);
  EXPECT_TRUE(taken);
  EXPECT_EQ(served, namespaces_.roots().system / "com.test.other");
  EXPECT_FALSE(takeHandedEndpoint("com.test.other", folders, served));
  // A listener without a handed socket binds its own as before.
  ::unsetenv(kHandedEndpointsVariable);
  auto listener = echoListener();
  listener->resume();
  EXPECT_TRUE(echoAnswers());
  listener->invalidate();
  EXPECT_FALSE(std::filesystem::exists(namespaces_.roots().system / kEchoServiceName));
}

}  // namespace
}  // namespace vorne::qrel
