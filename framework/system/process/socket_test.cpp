// Socket objects made from hand-made kernel records.
#include "framework/system/process/socket.h"

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/system/process/file_entries.h"
#include "framework/system/process/process_error.h"
#include "framework/system/process/testing/recording_file_entries.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

using vorne::log::testing::CapturedLog;

// The braces zero the whole record, so a port, address, state or path that a test leaves alone
// reads as zero or as an empty string.
vorne::socket_fdinfo record(std::int32_t family, std::int32_t kind) {
  vorne::socket_fdinfo info {};
  info.psi.soi_family = family;
  info.psi.soi_kind = kind;
  return info;
}

// The record holds ports in network byte order: 443 is 0x01BB and is stored as the bytes 01 BB, so
// a getter that forgot to convert would give 47873 on a little-endian machine. TCP records get
// their ports through pri_in as well; TcpStates then adds the state through pri_tcp and expects to
// read both back.
void setPorts(vorne::socket_fdinfo& info, std::uint16_t local, std::uint16_t remote) {
  info.psi.soi_proto.pri_in.insi_lport = htons(local);
  info.psi.soi_proto.pri_in.insi_fport = htons(remote);
}

// The whole message and the type must match in the same entry. Other entries and their order do
// not matter.
bool logged(const CapturedLog& log, const std::string& message, vorne::log::Type type) {
  for (const auto& entry : log.entries()) {
    if (entry.message == message && entry.type == type) return true;
  }
  return false;
}

// A kind of SOCKINFO_IN is expected to read as UDP, while the NDRV and KERN_EVENT kinds have no
// protocol value of their own and read as Other. Both IP families give Internet.
TEST(VDSocket, TypesAndProtocolsFromFamilyAndKind) {
  const struct {
    std::int32_t family;
    std::int32_t kind;
    VDSocketType type;
    VDSocketProtocolType protocol;
  } rows[] = {
      {vorne::VORNE_AF_UNIX, vorne::SOCKINFO_UN, VDSocketType::UNIX, VDSocketProtocolType::UNIX},
      {vorne::VORNE_AF_INET, vorne::SOCKINFO_TCP, VDSocketType::Internet, VDSocketProtocolType::TCP},
      {vorne::VORNE_AF_INET6, vorne::SOCKINFO_IN, VDSocketType::Internet, VDSocketProtocolType::UDP},
      {vorne::VORNE_AF_NDRV, vorne::SOCKINFO_NDRV, VDSocketType::Raw, VDSocketProtocolType::Other},
      {vorne::VORNE_AF_SYSTEM, vorne::SOCKINFO_KERN_EVENT, VDSocketType::KernelEvent, VDSocketProtocolType::Other},
  };
  for (const auto& row : rows) {
    const auto socket = std::make_shared<VDSocket>(record(row.family, row.kind));
    EXPECT_EQ(socket->getType(), row.type) << row.family;
    EXPECT_EQ(socket->getProtocol(), row.protocol) << row.family;
  }
}

TEST(VDSocket, UnknownFamilyIsOtherWithAnErrorLog) {
  // The capture starts before the socket exists, so the line is caught whether the constructor or
  // getType() writes it.
  CapturedLog log;
  const auto socket = std::make_shared<VDSocket>(record(16, vorne::SOCKINFO_GENERIC));
  EXPECT_EQ(socket->getType(), VDSocketType::Other);
  EXPECT_TRUE(logged(log, "Unknown socket family: 16", vorne::log::Type::Error));
  EXPECT_EQ(socket->description(), "VDSocket[Other:Other]");
}

TEST(VDSocket, KernelEventSocketStaysItselfAndIsNoInternetSocket) {
  CapturedLog log;
  const auto socket = std::make_shared<VDSocket>(record(vorne::VORNE_AF_SYSTEM, vorne::SOCKINFO_KERN_EVENT));
  // With nothing more specific to become, the socket must hand back itself and not a copy, so
  // addresses are compared. The cast brings both sides to the same base class, whose address may
  // differ from that of the full object.
  EXPECT_EQ(socket->asMostSpecific().get(), static_cast<VDSocketProtocol*>(socket.get()));
  EXPECT_TRUE(logged(log, "KernelEvent cannot be made more specific", vorne::log::Type::Default));
  // The two refused conversions log different wording, "is not Internet" against "!= UNIX", and
  // logged() compares whole messages, so both texts are fixed here.
  EXPECT_THROW(socket->asInternetSocket(), VDSocketError);
  EXPECT_TRUE(logged(log, "Incorrect type: KernelEvent is not Internet", vorne::log::Type::Error));
  EXPECT_THROW(socket->asUnixSocket(), VDSocketError);
  EXPECT_TRUE(logged(log, "Incorrect type: KernelEvent != UNIX", vorne::log::Type::Error));
  EXPECT_EQ(socket->description(), "VDSocket[KernelEvent:Other]");
}

TEST(VDSocket, UdpSocketBecomesAnInternetSocketShowingItsLocalPort) {
  auto info = record(vorne::VORNE_AF_INET, vorne::SOCKINFO_IN);
  setPorts(info, 5353, 0);
  // The VDSocket has no owner left after this statement, so the converted object must own or copy
  // whatever its getters read later.
  const auto specific = std::make_shared<VDSocket>(info)->asMostSpecific();
  EXPECT_EQ(specific->getProtocol(), VDSocketProtocolType::UDP);
  // UDP has no connection state, so the object must not offer the TCP interface, and its
  // description shows the port alone.
  EXPECT_EQ(dynamic_cast<VDTCPSocketProtocol*>(specific.get()), nullptr);
  auto* internet = dynamic_cast<VDInternetSocketProtocol*>(specific.get());
  ASSERT_NE(internet, nullptr);
  EXPECT_EQ(internet->getLocalPort(), 5353);
  EXPECT_EQ(specific->description(), "VDInternetSocket[5353]");
}

// One capture spans all the rows. TIME_WAIT is the one row without a matching VDSocketState: it
// becomes Unknown and leaves the error line with its raw number, 10, that is checked after the
// loop.
TEST(VDSocket, TcpStates) {
  CapturedLog log;
  const struct {
    std::int32_t state;
    VDSocketState expected;
    const char* description;
  } rows[] = {
      {vorne::TCPS_LISTEN, VDSocketState::Listening, "VDInternetSocket[443:Listening]"},
      {vorne::TCPS_ESTABLISHED, VDSocketState::Established, "VDInternetSocket[443:Established]"},
      {vorne::TCPS_CLOSED, VDSocketState::Closed, "VDInternetSocket[443:Closed]"},
      {vorne::TCPS_TIME_WAIT, VDSocketState::Unknown, "VDInternetSocket[443:Unknown]"},
  };
  for (const auto& row : rows) {
    auto info = record(vorne::VORNE_AF_INET, vorne::SOCKINFO_TCP);
    // The remote port is above 32767 on purpose or not, but it does catch a signed 16-bit read,
    // which would turn 51000 into -14536.
    setPorts(info, 443, 51000);
    info.psi.soi_proto.pri_tcp.tcpsi_state = row.state;
    const auto specific = std::make_shared<VDSocket>(info)->asMostSpecific();
    auto* tcp = dynamic_cast<VDTCPSocketProtocol*>(specific.get());
    // A fatal assertion, because the following lines dereference the pointer.
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->getState(), row.expected);
    EXPECT_EQ(tcp->getRemotePort(), 51000);
    EXPECT_EQ(specific->description(), row.description);
  }
  EXPECT_TRUE(logged(log, "Unknown socket state 10", vorne::log::Type::Error));
}

TEST(VDSocket, Ipv4AddressesFromTheLastFourBytesAndIpv6FromAllSixteen) {
  // The address fields are sixteen bytes long and an IPv4 address sits in bytes 12 to 15. The 0xEE
  // filler makes a read from the wrong end visible: the local address would come out as
  // 238.238.238.238.
  auto v4 = record(vorne::VORNE_AF_INET, vorne::SOCKINFO_IN);
  std::memset(v4.psi.soi_proto.pri_in.insi_laddr, 0xEE, 12);  // ignored bytes
  ::inet_pton(AF_INET, "10.1.2.3", v4.psi.soi_proto.pri_in.insi_laddr + 12);
  ::inet_pton(AF_INET, "192.0.2.7", v4.psi.soi_proto.pri_in.insi_faddr + 12);
  const auto internet4 = std::make_shared<VDSocket>(v4)->asInternetSocket();
  EXPECT_EQ(internet4->getLocalAddress()->getIP(), "10.1.2.3");
  EXPECT_EQ(internet4->getRemoteAddress()->getIP(), "192.0.2.7");
  EXPECT_EQ(internet4->getLocalAddress()->description(), "VDInternetAddress[10.1.2.3]");

  // An IPv6 address fills the field from its first byte. This record is of the TCP kind and the
  // IPv4 one is not, yet both are written through pri_in.
  auto v6 = record(vorne::VORNE_AF_INET6, vorne::SOCKINFO_TCP);
  ::inet_pton(AF_INET6, "2001:db8::1", v6.psi.soi_proto.pri_in.insi_laddr);
  ::inet_pton(AF_INET6, "fe80::2", v6.psi.soi_proto.pri_in.insi_faddr);
  const auto internet6 = std::make_shared<VDSocket>(v6)->asInternetSocket();
  EXPECT_EQ(internet6->getLocalAddress()->getIP(), "2001:db8::1");
  EXPECT_EQ(internet6->getRemoteAddress()->getIP(), "fe80::2");
}

TEST(VDSocket, ConversionsCopyTheRecordAndLeaveTheOriginalUnchanged) {
  auto info = record(vorne::VORNE_AF_INET, vorne::SOCKINFO_TCP);
  setPorts(info, 22, 0);
  const auto socket = std::make_shared<VDSocket>(info);
  const auto converted = socket->asInternetSocket();
  EXPECT_NE(converted.get(), static_cast<VDInternetSocketProtocol*>(nullptr));
  // Checked after the conversion: the source still prints its generic form, so it was not turned
  // into the internet socket in place.
  EXPECT_EQ(socket->description(), "VDSocket[Internet:TCP]");
  EXPECT_EQ(converted->getLocalPort(), 22);
}

// Swaps in the recorder, whose existingFile() does a real lstat, so these tests depend on what is
// on disk. TearDown also runs after a fatal assertion, which keeps the recorder from reaching
// later tests.
class UnixSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { installProcessFileEntries(std::make_shared<testing::RecordingFileEntries>()); }
  void TearDown() override { installProcessFileEntries(nullptr); }
};

TEST_F(UnixSocketTest, BoundPathThatIsNoRegularFileGivesTheBareDescription) {
  auto info = record(vorne::VORNE_AF_UNIX, vorne::SOCKINFO_UN);
  std::strcpy(info.psi.soi_proto.pri_un.unsi_addr.sun_path, "/nonexistent/socket");
  const auto unix = std::make_shared<VDSocket>(info)->asUnixSocket();
  // getPath() lets the failed file lookup through to its caller, while description() must absorb
  // the same failure and fall back to the bare class name.
  EXPECT_ANY_THROW(unix->getPath());
  EXPECT_EQ(unix->description(), "VDUnixSocket");
}

TEST_F(UnixSocketTest, BoundPathOfARegularFileIsDescribedByItsEntry) {
  // mkstemp replaces the X characters in place, so this has to be a writable array, and the name
  // may be copied into the record only after the call. It creates a regular file, the one sort of
  // entry the recorder's existingFile() accepts.
  char path[] = "/tmp/vdunixXXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto info = record(vorne::VORNE_AF_UNIX, vorne::SOCKINFO_UN);
  std::strcpy(info.psi.soi_proto.pri_un.unsi_addr.sun_path, path);
  const auto unix = std::make_shared<VDSocket>(info)->asUnixSocket();
  // recordOf() casts the pointer back to a record, which is valid only for entries made by the
  // recorder installed in SetUp.
  EXPECT_EQ(testing::RecordingFileEntries::recordOf(unix->getPath()).path, path);
  EXPECT_EQ(unix->description(), std::string("VDUnixSocket[Path[") + path + "]]");
  ::unlink(path);
}

TEST_F(UnixSocketTest, UnboundOrRelativePathsHaveNoEntry) {
  // A relative bound path is not looked up from this process's folder: here
  // "etc/passwd" would name a regular file the socket was never bound to.
  const std::string saved = std::filesystem::current_path();
  std::filesystem::current_path("/");
  // From "/", both relative names lead to /etc/passwd, since ".." at the root stays at the root. A
  // lookup would therefore find a file and reach ADD_FAILURE.
  for (const char* bound : {"", "etc/passwd", "../etc/passwd"}) {
    SCOPED_TRACE(bound);
    auto info = record(vorne::VORNE_AF_UNIX, vorne::SOCKINFO_UN);
    std::strcpy(info.psi.soi_proto.pri_un.unsi_addr.sun_path, bound);
    const auto unix = std::make_shared<VDSocket>(info)->asUnixSocket();
    try {
      unix->getPath();
      ADD_FAILURE() << "an entry for " << bound;
    } catch (const VDProcessError& error) {
      // NoPath separates a path that was never looked up from one that was looked up and missed,
      // for which the recorder throws std::runtime_error instead.
      EXPECT_EQ(error.errorCase(), VDProcessError::NoPath);
    }
    EXPECT_EQ(unix->description(), "VDUnixSocket");
  }
  // The working folder belongs to the whole process, so later tests would otherwise run from "/".
  std::filesystem::current_path(saved);
}

// The path takes up all kSunPathSize bytes and leaves no room for a terminator, so the reader has
// to stop at the field's size. The peer path is filled with 'b' so that a read running on into it
// would show in the text.
TEST(VDSocket, PathFullyFillingTheFieldIsReadWithoutItsNul) {
  installProcessFileEntries(std::make_shared<testing::RecordingFileEntries>());
  auto info = record(vorne::VORNE_AF_UNIX, vorne::SOCKINFO_UN);
  std::memset(info.psi.soi_proto.pri_un.unsi_addr.sun_path, 'a', vorne::kSunPathSize);
  info.psi.soi_proto.pri_un.unsi_addr.sun_path[0] = '/';
  std::memset(info.psi.soi_proto.pri_un.unsi_peeraddr.sun_path, 'b', vorne::kSunPathSize);
  const auto unix = std::make_shared<VDSocket>(info)->asUnixSocket();
  try {
    unix->getPath();
    FAIL();
  } catch (const std::runtime_error& error) {
    // The recorder puts the path it was asked for into its message, which reveals exactly what was
    // read: one '/' and kSunPathSize - 1 times 'a'.
    EXPECT_EQ(std::string(error.what()), "/" + std::string(vorne::kSunPathSize - 1, 'a') + " is not a file");
  }
  installProcessFileEntries(nullptr);
}

}  // namespace
}  // namespace valdrin
