// A small program that the messaging tests start (and sign in several ways):
//
//   qrel_test_peer serve SYSTEM USERS LOG            serves the echo service, prints "ready"
//                                                    and "stalled" when a stall arrives
//   qrel_test_peer serve-as-uid UID SYSTEM USERS LOG binds the echo name as root, then listens
//                                                    as UID and holds what it accepts
//   qrel_test_peer call SYSTEM USERS LOG             calls echo:reply: once; exit 0 on a reply
//   qrel_test_peer call-forever SYSTEM USERS LOG     calls echo:reply: over a new connection, again
//                                                    and again, so the service checks it each time
//   qrel_test_peer bind SYSTEM USERS LOG             tries to serve the echo name in the system
//                                                    namespace; exit 0 when bound, 1 when refused
//
// SYSTEM and USERS are the namespace folders; LOG receives the log entries.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/log/log.h"
#include "platform/qrel/connection.h"
#include "platform/qrel/listener.h"
#include "platform/qrel/testing/echo_service.h"

using namespace vorne::qrel;
using vorne::UniqueFd;

namespace {

Configuration configurationFrom(char** argv) {
  return Configuration{NamespaceRoots{argv[0], argv[1]}, nullptr};
}

int serve(char** argv) {
  auto object = std::make_shared<testing::EchoObject>();
  object->onStall = [] {
    std::printf("stalled\n");
    std::fflush(stdout);
  };
  auto listener = Listener::forService(testing::kEchoServiceName, configurationFrom(argv));
  listener->setDelegate(std::make_shared<testing::EchoDelegate>(object));
  listener->resume();
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

int serveAsUid(uid_t uid, char** argv) {
  std::string path = std::string(argv[0]) + "/" + testing::kEchoServiceName;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
  ::chmod(path.c_str(), 0666);
  // The kernel records a listener's credentials at listen(): drop them first.
  if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) return 3;
  if (::listen(fd, 16) != 0) return 4;
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<int> held;
  for (;;) {
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) held.push_back(client);
  }
}

int call(char** argv) {
  auto connection = Connection::toService(testing::kEchoServiceName, 0, configurationFrom(argv));
  connection->setRemoteInterface(testing::echoInterface());
  connection->resume();
  bool replied = false;
  auto proxy = connection->synchronousRemoteProxy([](const ConnectionError&) {});
  proxy->send("echo:reply:", {"hello"}, [&replied](std::vector<Argument>) { replied = true; });
  connection->invalidate();
  return replied ? 0 : 1;
}

int callForever(char** argv) {
  for (;;) call(argv);
}

int bindSystemName(char** argv) {
  std::filesystem::path path;
  std::string reason;
  UniqueFd fd = bindService(configurationFrom(argv).namespaces, NamespaceScope::System, testing::kEchoServiceName,
                            path, reason);
  return fd ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 64;
  std::string mode = argv[1];
  if (mode == "serve-as-uid") {
    if (argc < 6) return 64;
    vorne::log::setDestinationForTesting(std::string(argv[5]));
    return serveAsUid(static_cast<uid_t>(std::stoul(argv[2])), argv + 3);
  }
  vorne::log::setDestinationForTesting(std::string(argv[4]));
  if (mode == "serve") return serve(argv + 2);
  if (mode == "call") return call(argv + 2);
  if (mode == "call-forever") return callForever(argv + 2);
  if (mode == "bind") return bindSystemName(argv + 2);
  return 64;
}
