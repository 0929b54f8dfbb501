// A client of the dispatch service for the end-to-end tests:
//   valdrin_test_client scan PRIORITY EVENT | scan-compat PRIORITY | ping | register UUID
//                       | ping-every MILLISECONDS [system]
// Prints the reply as JSON on one line and exits 0; prints "error: ..." and
// exits 3 when the service cannot be reached or the connection fails.
// "ping-every" stays connected and pings again after each pause until a ping
// fails, as a client that keeps talking does; "system" asks only root's
// service, in the system namespace.

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "common/dispatch_protocol.h"
#include "common/dispatch_protocol_client.h"
#include "platform/json/json.h"
#include "platform/qrel/connection.h"

namespace {

constexpr int kUsage = 2;
constexpr int kFailed = 3;

std::string text(const vorne::Value& value) { return vorne::json::write(vorne::json::fromValue(value)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: valdrin_test_client scan P E | scan-compat P | ping | register UUID\n";
    return kUsage;
  }
  const std::string verb = argv[1];
  const bool systemOnly = verb == "ping-every" && argc == 4 && std::string(argv[3]) == "system";
  valdrin::keepOtherProcessesOutBeforeConnecting();
  auto connection = vorne::qrel::Connection::toService(valdrin::kPluginServiceName,
                                                       systemOnly ? vorne::qrel::Connection::kPrivileged : 0);
  connection->setRemoteInterface(valdrin::valdrinPluginDispatchInterface());
  connection->resume();
  bool failed = false;
  valdrin::ValdrinPluginDispatchRemote service(
      connection->synchronousRemoteProxy([&](const vorne::qrel::ConnectionError& error) {
        std::cout << "error: " << error.what() << std::endl;
        failed = true;
      }));
  auto number = [&](int index) { return index < argc ? std::strtoull(argv[index], nullptr, 10) : 0ull; };
  auto print = [](vorne::Dictionary results) { std::cout << text(vorne::Value(std::move(results))) << std::endl; };

  if (verb == "scan" && argc == 4) {
    service.runAllScanners(static_cast<valdrin::VDPluginPriority>(number(2)),
                           static_cast<valdrin::VDPluginRunEvent>(number(3)), print);
  } else if (verb == "scan-compat" && argc == 3) {
    service.runAllScanners(static_cast<valdrin::VDPluginPriority>(number(2)), print);
  } else if (verb == "ping") {
    service.checkIn([](std::string answer) { std::cout << answer << std::endl; });
  } else if (verb == "ping-every" && argc >= 3) {
    const auto pause = static_cast<useconds_t>(number(2) * 1000);
    while (!failed) {
      service.checkIn([](std::string answer) { std::cout << answer << std::endl; });
      if (!failed) ::usleep(pause);
    }
  } else if (verb == "register" && argc == 3) {
    const auto pipeline = vorne::UUID::parse(argv[2]);
    if (!pipeline) return kUsage;
    service.registerRunningPlugin(*pipeline, [](std::optional<vorne::Dictionary> bag) {
      std::cout << (bag ? text(vorne::Value(*bag)) : "nil") << std::endl;
    });
  } else {
    return kUsage;
  }
  connection->invalidate();
  return failed ? kFailed : 0;
}
