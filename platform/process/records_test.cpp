// The conversions from Linux's /proc texts to the Vorne kernel's records,
// fed with hand-made texts.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/process/argument_block.h"
#include "platform/process/proc_files.h"
#include "platform/process/socket_tables.h"

namespace vorne {
namespace {

using sockets::Table;

// The family decides how many bytes are read: 4 for AF_INET, 16 for AF_INET6. An IPv4 caller must
// therefore pass the record's array plus 12. The buffer starts zeroed, so a family inet_ntop
// refuses gives an empty string.
std::string ipText(const std::uint8_t* bytes, int family) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, bytes, text, sizeof text);
  return text;
}

TEST(SocketTables, TcpLineBecomesNetworkOrderPortsAndLastFourAddressBytes) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4242 1 0\n"
      "   1: 0100007F:0016 0200007F:C350 06 00000000:00000000 00:00000000 00000000     0        0 77 1 0\n";
  const auto listening = sockets::findSocket(Table::Tcp, table, 4242);
  ASSERT_TRUE(listening.has_value());
  EXPECT_EQ(listening->soi_family, VORNE_AF_INET);
  EXPECT_EQ(listening->soi_kind, SOCKINFO_TCP);
  const auto& in = listening->soi_proto.pri_tcp.tcpsi_ini;
  // The port field is 32 bits wide with the network-order port in its low half, so it is narrowed
  // to 16 bits before ntohs.
  EXPECT_EQ(ntohs(static_cast<std::uint16_t>(in.insi_lport)), 8080);
  EXPECT_EQ(in.insi_fport, 0);
  EXPECT_EQ(ipText(in.insi_laddr + 12, AF_INET), "127.0.0.1");
  // An IPv4 address fills only the last 4 of 16 bytes; anything left in the first 12 would make it
  // a different address.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(in.insi_laddr[i], 0) << i;
  EXPECT_EQ(listening->soi_proto.pri_tcp.tcpsi_state, TCPS_LISTEN);

  const auto waiting = sockets::findSocket(Table::Tcp, table, 77);
  ASSERT_TRUE(waiting.has_value());
  EXPECT_EQ(waiting->soi_proto.pri_tcp.tcpsi_state, TCPS_TIME_WAIT);
  EXPECT_EQ(ntohs(static_cast<std::uint16_t>(waiting->soi_proto.pri_tcp.tcpsi_ini.insi_fport)), 50000);
  EXPECT_EQ(ipText(waiting->soi_proto.pri_tcp.tcpsi_ini.insi_faddr + 12, AF_INET), "127.0.0.2");

  // Inode 5 is on neither line, so the scan runs to the end of the table and finds nothing.
  EXPECT_FALSE(sockets::findSocket(Table::Tcp, table, 5).has_value());
}

// The last word, 01000000, lands in memory as 00 00 00 01 on a little-endian host, which makes
// ::1; port 0035 is 53. For UDP the state column must still parse, but it is not kept in the
// record.
TEST(SocketTables, Ipv6AddressesFillAllSixteenBytes) {
  const std::string table =
      "  sl  local_address                         remote_address                        st ...\n"
      "   0: 00000000000000000000000001000000:0035 00000000000000000000000000000000:0000 07 "
      "00000000:00000000 00:00000000 00000000     0        0 99 2 0 0\n";
  const auto udp = sockets::findSocket(Table::Udp6, table, 99);
  ASSERT_TRUE(udp.has_value());
  EXPECT_EQ(udp->soi_family, VORNE_AF_INET6);
  EXPECT_EQ(udp->soi_kind, SOCKINFO_IN);
  EXPECT_EQ(ipText(udp->soi_proto.pri_in.insi_laddr, AF_INET6), "::1");
  EXPECT_EQ(ntohs(static_cast<std::uint16_t>(udp->soi_proto.pri_in.insi_lport)), 53);
}

TEST(SocketTables, TcpStatesUseTheVorneNumbering) {
  const struct {
    int linux;
    std::int32_t vorne;
  } rows[] = {{1, TCPS_ESTABLISHED}, {2, TCPS_SYN_SENT},  {3, TCPS_SYN_RECEIVED}, {4, TCPS_FIN_WAIT_1},
              {5, TCPS_FIN_WAIT_2},  {6, TCPS_TIME_WAIT}, {7, TCPS_CLOSED},       {8, TCPS_CLOSE_WAIT},
              {9, TCPS_LAST_ACK},    {10, TCPS_LISTEN},   {11, TCPS_CLOSING}};
  // All rows share one expectation, so the streamed Linux number tells which row failed.
  for (const auto& row : rows) EXPECT_EQ(sockets::vorneTcpState(row.linux), row.vorne) << row.linux;
}

// The first path splits into two fields at its space and must still come back whole. Inodes 12 and
// 13 reach an empty path in different ways: one has an "@" name, the other's line ends after the
// inode column.
TEST(SocketTables, UnixPathsKeepSpacesAndAbstractNamesReadEmpty) {
  const std::string table =
      "Num       RefCount Protocol Flags    Type St Inode Path\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 11 /tmp/my socket\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 12 @abstract\n"
      "0000000000000000: 00000002 00000000 00000000 0002 01 13\n";
  const auto bound = sockets::findSocket(Table::Unix, table, 11);
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(bound->soi_family, VORNE_AF_UNIX);
  EXPECT_EQ(bound->soi_kind, SOCKINFO_UN);
  EXPECT_STREQ(bound->soi_proto.pri_un.unsi_addr.sun_path, "/tmp/my socket");
  for (std::uint64_t inode : {12, 13}) {
    const auto unnamed = sockets::findSocket(Table::Unix, table, inode);
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(unnamed->soi_proto.pri_un.unsi_addr.sun_path[0], '\0');
  }
}

// Two lines claim inode 22, so findUnix gives neither. Inode 21 has one line and still resolves,
// with its path ending where the line feed split it.
TEST(SocketTables, AUnixPathWithLineFeedsCannotClaimAnotherSocket) {
  // Socket 21 is bound to "/tmp/x\n0: 2 0 10000 1 1 22 /fake": its path adds
  // a line that claims socket 22, listed after it under its real (no) path.
  const std::string table =
      "Num RefCount Protocol Flags Type St Inode Path\n"
      "0: 2 0 10000 1 1 21 /tmp/x\n"
      "0: 2 0 10000 1 1 22 /fake\n"
      "0: 2 0 0 1 3 22\n";
  EXPECT_FALSE(sockets::findSocket(Table::Unix, table, 22).has_value());
  const auto own = sockets::findSocket(Table::Unix, table, 21);
  ASSERT_TRUE(own.has_value());
  EXPECT_STREQ(own->soi_proto.pri_un.unsi_addr.sun_path, "/tmp/x");
}

TEST(SocketTables, LongUnixPathIsCutToTheRecordsField) {
  const std::string longPath = "/" + std::string(200, 'p');
  const std::string table = "Num RefCount Protocol Flags Type St Inode Path\n0: 2 0 10000 1 1 5 " + longPath + "\n";
  const auto record = sockets::findSocket(Table::Unix, table, 5);
  ASSERT_TRUE(record.has_value());
  // A path that was cut fills the whole field and leaves no terminating NUL, so the string is
  // built with an explicit length.
  EXPECT_EQ(std::string(record->soi_proto.pri_un.unsi_addr.sun_path, kSunPathSize), longPath.substr(0, kSunPathSize));
}

// Counted from 0, the inode is field 9 of a netlink line but field 8 of a packet line. The packet
// protocol 0003 is read as hex.
TEST(SocketTables, NetlinkIsAKernelEventSocketAndPacketARawDeviceSocket) {
  const std::string netlink =
      "sk               Eth Pid        Groups   Rmem     Wmem     Dump  Locks    Drops    Inode\n"
      "0000000000000000 0   1234       00000001 0        0        0     2        0        555\n";
  const auto kernelEvents = sockets::findSocket(Table::Netlink, netlink, 555);
  ASSERT_TRUE(kernelEvents.has_value());
  EXPECT_EQ(kernelEvents->soi_family, VORNE_AF_SYSTEM);
  EXPECT_EQ(kernelEvents->soi_kind, SOCKINFO_KERN_EVENT);

  const std::string packet =
      "sk               RefCnt Type Proto  Iface R Rmem   User   Inode\n"
      "0000000000000000 3      3    0003   2     1 0      0      666\n";
  const auto raw = sockets::findSocket(Table::Packet, packet, 666);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->soi_family, VORNE_AF_NDRV);
  EXPECT_EQ(raw->soi_protocol, 3);
}

TEST(SocketTables, MalformedLinesAreSkipped) {
  // The zz:zz line has ten fields and the wanted inode, so it passes both of those checks and is
  // refused only when its port is parsed. The lone word and the blank line already fail the field
  // count.
  const std::string table = "header\n garbage\n0: zz:zz 00000000:0000 0A 0 0 0 0 0 9\n\n";
  EXPECT_FALSE(sockets::findSocket(Table::Tcp, table, 9).has_value());
  EXPECT_FALSE(sockets::findSocket(Table::Unix, "", 9).has_value());
}

TEST(SocketTables, UnlistedSocketsTakeTheirFamilyFromTheProtocolName) {
  EXPECT_EQ(sockets::recordFromProtocolName("TCPv6", 1).soi_family, VORNE_AF_INET6);
  EXPECT_EQ(sockets::recordFromProtocolName("TCPv6", 1).soi_kind, SOCKINFO_TCP);
  EXPECT_EQ(sockets::recordFromProtocolName("UDP", 1).soi_kind, SOCKINFO_IN);
  EXPECT_EQ(sockets::recordFromProtocolName("UNIX-STREAM", 1).soi_family, VORNE_AF_UNIX);
  EXPECT_EQ(sockets::recordFromProtocolName("NETLINK", 1).soi_family, VORNE_AF_SYSTEM);
  EXPECT_EQ(sockets::recordFromProtocolName("ALG", 1).soi_family, VORNE_AF_UNSPEC);
}

TEST(BuiltArgumentBlock, LayoutCountPathPaddingArgumentsEnvironmentAndEnd) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs inside the literals; without it each string would end at its first
  // NUL.
  const std::string block = buildArgumentBlock("/bin/x", "x\0-a\0"s, "A=1\0B=2\0"s);
  std::uint32_t argc = 0;
  std::memcpy(&argc, block.data(), 4);
  EXPECT_EQ(argc, 2u);
  // 4 + "/bin/x" + NUL = 11 bytes, padded to 16.
  EXPECT_EQ(block.substr(4, 12), "/bin/x\0\0\0\0\0\0"s);
  EXPECT_EQ(block.substr(16), "x\0-a\0A=1\0B=2\0\0"s);
}

TEST(BuiltArgumentBlock, RewrittenCommandLineWithoutItsNulStillCounts) {
  using namespace std::string_literals;
  const std::string block = buildArgumentBlock("", "worker: idle", "");
  std::uint32_t argc = 0;
  std::memcpy(&argc, block.data(), 4);
  EXPECT_EQ(argc, 1u);
  // With an empty path, the count and one NUL take 5 bytes, padded to 8, so the arguments start at
  // offset 8. The first NUL ends the unterminated command line, the second ends the block.
  EXPECT_EQ(block.substr(8), "worker: idle\0\0"s);
  EXPECT_EQ(countEntries(""), 0u);
  // An empty argument is an entry as well: "a" is the first, the nothing between the two NULs is
  // the second.
  EXPECT_EQ(countEntries("a\0\0"s), 2u);
}

// The name holds both kinds of parenthesis, so it must run from the first "(" to the last ")".
// Only after that can fields be counted: the parent is field 4 and the start time field 22. A line
// that stops before the start time is refused.
TEST(ProcStat, CommandNamesWithParenthesesAndSpaces) {
  const auto fields = procfs::parseStat(
      "42 (a) b (c) S 7 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 123456 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->comm, "a) b (c");
  EXPECT_EQ(fields->parent, 7);
  EXPECT_EQ(fields->startTicks, 123456u);
  EXPECT_FALSE(procfs::parseStat("42 (x) S 1").has_value());
}

}  // namespace
}  // namespace vorne
