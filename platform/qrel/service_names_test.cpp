/*
 * Exercises name validation and the binding and lookup of Unix sockets, using temporary folders so
 * that the machine's own namespaces stay untouched. Validation is a plain table test; the others
 * share a fixture that gives each test a fresh pair of namespace folders. Its bind helper returns
 * the listening descriptor, and the name is served only while the test keeps that descriptor.
 * Outcomes are read from the descriptor, the reason text, file modes or the listeners' accept
 * queues.
 */
#include "platform/qrel/service_names.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>

#include "platform/qrel/testing/test_support.h"

namespace vorne::qrel {
namespace {

TEST(QrelServiceNames, NamesNeverBecomePaths) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The names of 100 and 101 bytes sit on either side of the length limit. The last name is built
  // with an explicit length of 5, because a plain literal would end at the NUL and test only
  // "nul".
  const std::vector<Case> cases = {
      {"com.orvel.ValdrinFramework.PluginService", true},
      {"a-b_c.9", true},
      {"", false},
      {".hidden", false},
      {"..", false},
      {"a/b", false},
      {"../system/x", false},
      {"name with space", false},
      {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},
      {std::string("nul\0x", 5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidServiceName(c.name), c.valid);
  }
}

class QrelBindTest : public ::testing::Test {
 protected:
  UniqueFd bind(const std::string& name, std::string& reason, NamespaceScope scope = NamespaceScope::System) {
    std::filesystem::path path;
    return bindService(namespaces_.roots(), scope, name, path, reason);
  }
  std::filesystem::path systemPath(const std::string& name) const { return namespaces_.roots().system / name; }

  testing::TemporaryNamespaces namespaces_;
};

TEST_F(QrelBindTest, StaleSocketIsReplacedAndALiveOneIsNot) {
  // A socket file whose listener is gone, as a crashed service leaves it.
  {
    // Closing a bound Unix socket does not remove its file, so when this scope ends the name stays
    // behind with nobody listening.
    UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, systemPath("svc").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  std::string reason;
  UniqueFd live = bind("svc", reason);
  ASSERT_TRUE(live) << reason;
  struct stat info;
  ASSERT_EQ(::stat(systemPath("svc").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // On Linux, connecting to a Unix socket needs write permission on its file, so 0666 lets other
  // users reach a system service.
  EXPECT_EQ(info.st_mode & 0777, 0666u);

  EXPECT_FALSE(bind("svc", reason));
  EXPECT_NE(reason.find("already being served"), std::string::npos);

  std::string connectReason;
  // Succeeds without an accept, because the connection only has to enter the listener's backlog.
  EXPECT_TRUE(connectToService(namespaces_.roots(), "svc", true, connectReason));
}

TEST_F(QrelBindTest, SomethingOtherThanASocketIsNeverReplaced) {
  std::ofstream(systemPath("file")) << "x";
  std::filesystem::create_symlink("/etc/passwd", systemPath("link"));
  std::string reason;
  EXPECT_FALSE(bind("file", reason));
  EXPECT_FALSE(bind("link", reason));
  // Looks at the link itself and not at its target, so a socket put in its place would fail here.
  EXPECT_TRUE(std::filesystem::is_symlink(systemPath("link")));
  EXPECT_TRUE(std::filesystem::is_regular_file(systemPath("file")));
}

TEST_F(QrelBindTest, UntrustedNamespaceFolderIsNeitherServedNorSearched) {
  std::string reason;
  ASSERT_TRUE(bind("svc", reason)) << reason;
  ::chmod(namespaces_.roots().system.c_str(), 0777);
  EXPECT_FALSE(namespaceFolderIsTrusted(namespaces_.roots().system));
  EXPECT_FALSE(connectToService(namespaces_.roots(), "svc", true, reason));
  EXPECT_FALSE(bind("other", reason));

  // A symlink standing in for the folder is not followed.
  testing::TemporaryNamespaces elsewhere;
  NamespaceRoots linked{namespaces_.folder() / "linked", namespaces_.roots().users};
  std::filesystem::create_directory_symlink(elsewhere.roots().system, linked.system);
  EXPECT_FALSE(namespaceFolderIsTrusted(linked.system));
}

TEST_F(QrelBindTest, PlainLookupPrefersTheUserNamespaceAndPrivilegedLookupSeesOnlyTheSystem) {
  std::string reason;
  UniqueFd system = bind("svc", reason, NamespaceScope::System);
  ASSERT_TRUE(system) << reason;
  UniqueFd user = bind("svc", reason, NamespaceScope::User);
  ASSERT_TRUE(user) << reason;
  struct stat info;
  ASSERT_EQ(::stat(namespaces_.roots().userNamespace(::geteuid()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Which listener got the connection shows in its accept queue.
  auto acceptedBy = [](int listenFd) {
    // SOCK_NONBLOCK applies only to the accepted socket. The accept call itself returns at once on
    // an empty queue because O_NONBLOCK is set on both listeners below.
    UniqueFd accepted(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    return static_cast<bool>(accepted);
  };
  ::fcntl(system.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(user.get(), F_SETFL, O_NONBLOCK);
  UniqueFd plain = connectToService(namespaces_.roots(), "svc", false, reason);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(acceptedBy(user.get()));
  EXPECT_FALSE(acceptedBy(system.get()));
  // The accept above took the plain connection off the user listener's queue, so both queues are
  // empty again before this lookup.
  UniqueFd privileged = connectToService(namespaces_.roots(), "svc", true, reason);
  ASSERT_TRUE(privileged);
  EXPECT_TRUE(acceptedBy(system.get()));
  EXPECT_FALSE(acceptedBy(user.get()));
}

TEST_F(QrelBindTest, MissingNameSaysSo) {
  std::string reason;
  EXPECT_FALSE(connectToService(namespaces_.roots(), "absent", false, reason));
  EXPECT_EQ(reason, "no service named absent");
}

}  // namespace
}  // namespace vorne::qrel
