/*
 * Pins the text that description() writes, once for an untouched object and once with chosen
 * fields filled in, without taking a picture of any running process.
 */
#include "engine/utilities/snapshot/process_snapshot.h"

#include <gtest/gtest.h>

namespace valdrin::engine {
namespace {

TEST(ZNKProcessInfo, DefaultDescription) {
  EXPECT_EQ(ZNKProcessInfo().description(),
            "ZNKProcessInfo:\npid: -1\nppid: -1\nuid: 0\ngid: 0\nstartTime: 0001-01-01 00:00:00 +0000\nname: "
            "\nexecutablePath: \nsockets: []\nhandles: []\ncwd: \nargs: []\n\n");
}

TEST(ZNKProcessInfo, DescriptionOfFilledFields) {
  ZNKProcessInfo info;
  info.pid = 42;
  // 1700000000 seconds after the Unix epoch is 2023-11-14 22:13:20 UTC, and the expected text
  // names that offset, so the local time zone must not matter.
  info.startTime = std::chrono::sys_seconds{std::chrono::seconds{1700000000}};
  info.fileHandles = {"/tmp/a", "/tmp/b"};
  // The empty second argument must still appear, as a pair of quotes, so the printed list keeps
  // its length.
  info.args = {"prog", ""};
  SocketInfo socket;
  socket.type = SocketType::unix_;
  socket.localAddress = "/tmp/s";
  info.sockets = {socket};
  const std::string text = info.description();
  EXPECT_NE(text.find("\nstartTime: 2023-11-14 22:13:20 +0000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nhandles: [\"/tmp/a\", \"/tmp/b\"]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nargs: [\"prog\", \"\"]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nsockets: [SocketInfo(type: unix, proto: nil, state: nil, localAddress: \"/tmp/s\", "
                      "localPort: nil, foreignAddress: nil, foreignPort: nil)]\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace valdrin::engine
