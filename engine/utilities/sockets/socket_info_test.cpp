/*
 * Fills the platform's own record struct and hands its bytes to the decoder, so the decoder's
 * fixed offsets are checked against the struct's layout. Whole SocketInfo values are compared for
 * most records, which also catches a field that is set when it should be absent. Address text is
 * tested separately on a hand-filled internet part, and the state names are tested in both
 * directions.
 */
#include "engine/utilities/sockets/socket_info.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/process/records.h"

namespace valdrin::engine {
namespace {

using vorne::socket_fdinfo;

// The span has a fixed extent, so sizeof record must equal kSocketRecordSize exactly; a struct of
// another size would break the span's precondition.
std::optional<SocketInfo> decode(const socket_fdinfo& record) {
  return decodeSocketRecord(std::span<const std::uint8_t, kSocketRecordSize>(
      reinterpret_cast<const std::uint8_t*>(&record), sizeof record));
}

// Only local is searched for a colon, and both addresses are then parsed in the format found, so
// foreign must be of the same format. The family is passed separately, which lets a case give an
// IPv6 socket IPv4 addresses.
socket_fdinfo internetRecord(std::int32_t family, std::int32_t kind, const char* local, int localPort,
                             const char* foreign, int foreignPort, std::int32_t tcpState = 0) {
  socket_fdinfo record{};
  record.psi.soi_family = family;
  record.psi.soi_kind = kind;
  auto& in = record.psi.soi_proto.pri_in;
  in.insi_lport = htons(static_cast<std::uint16_t>(localPort));
  in.insi_fport = htons(static_cast<std::uint16_t>(foreignPort));
  const bool v4 = std::strchr(local, ':') == nullptr;
  in.insi_vflag = v4 ? vorne::kInsiIPv4 : vorne::kInsiIPv6;
  if (v4) {
    ::inet_pton(AF_INET, local, in.insi_laddr + 12);
    ::inet_pton(AF_INET, foreign, in.insi_faddr + 12);
  } else {
    ::inet_pton(AF_INET6, local, in.insi_laddr);
    ::inet_pton(AF_INET6, foreign, in.insi_faddr);
  }
  // For other kinds tcpState is ignored, just as the decoder leaves that field unread.
  if (kind == vorne::SOCKINFO_TCP) record.psi.soi_proto.pri_tcp.tcpsi_state = tcpState;
  return record;
}

struct InternetCase {
  const char* what;
  socket_fdinfo record;
  SocketInfo expected;
};

TEST(SocketInfoTest, DecodesInternetRecords) {
  using enum SocketProtocol;
  // Expected values run in member order: type, protocol, state, local address and port, foreign
  // address and port. A missing peer shows as an absent address with port 0, except for IPv6
  // datagram sockets, which give "::".
  const InternetCase cases[] = {
      {"listening TCP on every IPv4 address",
       internetRecord(vorne::VORNE_AF_INET, vorne::SOCKINFO_TCP, "0.0.0.0", 8080, "0.0.0.0", 0, vorne::TCPS_LISTEN),
       {SocketType::internet, tcp4, SocketState::listening, "0.0.0.0", 8080, std::nullopt, 0}},
      {"established IPv6 TCP",
       internetRecord(vorne::VORNE_AF_INET6, vorne::SOCKINFO_TCP, "2001:db8::1", 443, "fe80::2", 50000,
                      vorne::TCPS_ESTABLISHED),
       {SocketType::internet, tcp6, SocketState::established, "2001:db8::1", 443, "fe80::2", 50000}},
      {"TCP mid-handshake",
       internetRecord(vorne::VORNE_AF_INET, vorne::SOCKINFO_TCP, "10.0.0.1", 40000, "10.0.0.2", 80,
                      vorne::TCPS_SYN_SENT),
       {SocketType::internet, tcp4, SocketState::unknown, "10.0.0.1", 40000, "10.0.0.2", 80}},
      {"closed TCP",
       internetRecord(vorne::VORNE_AF_INET, vorne::SOCKINFO_TCP, "0.0.0.0", 0, "0.0.0.0", 0, vorne::TCPS_CLOSED),
       {SocketType::internet, tcp4, SocketState::closed, "0.0.0.0", 0, std::nullopt, 0}},
      {"unconnected UDP v4",
       internetRecord(vorne::VORNE_AF_INET, vorne::SOCKINFO_IN, "127.0.0.1", 53, "0.0.0.0", 0),
       {SocketType::internet, udp4, SocketState::listening, "127.0.0.1", 53, std::nullopt, 0}},
      {"connected UDP v4",
       internetRecord(vorne::VORNE_AF_INET, vorne::SOCKINFO_IN, "127.0.0.1", 5000, "127.0.0.2", 53),
       {SocketType::internet, udp4, std::nullopt, "127.0.0.1", 5000, "127.0.0.2", 53}},
      {"unconnected UDP v6 names its peer \"::\"",
       internetRecord(vorne::VORNE_AF_INET6, vorne::SOCKINFO_IN, "::1", 53, "::", 0),
       {SocketType::internet, udp6, std::nullopt, "::1", 53, "::", 0}},
      {"IPv4-mapped endpoint of an IPv6 socket",
       internetRecord(vorne::VORNE_AF_INET6, vorne::SOCKINFO_TCP, "192.0.2.7", 22, "0.0.0.0", 0, vorne::TCPS_LISTEN),
       {SocketType::internet, tcp6, SocketState::listening, "192.0.2.7", 22, std::nullopt, 0}},
      {"raw IPv6 reads as UDP",
       internetRecord(vorne::VORNE_AF_INET6, vorne::SOCKINFO_GENERIC, "::", 0, "::", 0),
       {SocketType::internet, udp6, std::nullopt, "::", 0, "::", 0}},
  };
  for (const auto& c : cases) {
    const auto decoded = decode(c.record);
    ASSERT_TRUE(decoded) << c.what;
    EXPECT_EQ(*decoded, c.expected) << c.what << "\n" << describe(*decoded);
  }
}

TEST(SocketInfoTest, DecodesUnixRecordsAndSkipsOtherFamilies) {
  socket_fdinfo bound{};
  bound.psi.soi_family = vorne::VORNE_AF_UNIX;
  std::strcpy(bound.psi.soi_proto.pri_un.unsi_addr.sun_path, "/tmp/my socket");
  // The peer's path is filled in to prove that it does not reach the result.
  std::strcpy(bound.psi.soi_proto.pri_un.unsi_peeraddr.sun_path, "/tmp/peer");
  // The members left out here default to absent, so the comparison also requires that no port or
  // foreign address is set.
  SocketInfo expected{SocketType::unix_, std::nullopt, std::nullopt, "/tmp/my socket"};
  EXPECT_EQ(decode(bound), expected);

  socket_fdinfo unbound{};
  unbound.psi.soi_family = vorne::VORNE_AF_UNIX;
  // An unbound socket has an empty address, not an absent one.
  expected.localAddress = "";
  EXPECT_EQ(decode(unbound), expected);

  // A path that fills its field is read to the field's end and no further.
  socket_fdinfo full{};
  full.psi.soi_family = vorne::VORNE_AF_UNIX;
  std::memset(full.psi.soi_proto.pri_un.unsi_addr.sun_path, 'a', vorne::kSunPathSize);
  // The different letter would show in the result if the read ran on into the peer's path.
  std::memset(full.psi.soi_proto.pri_un.unsi_peeraddr.sun_path, 'b', vorne::kSunPathSize);
  EXPECT_EQ(decode(full)->localAddress, std::string(vorne::kSunPathSize, 'a'));

  // Invalid UTF-8 in the path is replaced, not dropped.
  socket_fdinfo invalid{};
  invalid.psi.soi_family = vorne::VORNE_AF_UNIX;
  std::strcpy(invalid.psi.soi_proto.pri_un.unsi_addr.sun_path, "/tmp/\xff");
  EXPECT_EQ(decode(invalid)->localAddress, "/tmp/\xEF\xBF\xBD");

  // The last number, 10, is Linux's AF_INET6; the record uses 30 for that family, so 10 must be
  // rejected.
  for (const std::int32_t family : {vorne::VORNE_AF_UNSPEC, vorne::VORNE_AF_NDRV, vorne::VORNE_AF_SYSTEM, 10}) {
    socket_fdinfo other{};
    other.psi.soi_family = family;
    EXPECT_FALSE(decode(other)) << family;
  }
}

TEST(SocketInfoTest, AddressTextOfAnUnconvertibleEndIsNeverAbsent) {
  std::uint8_t part[kInternetPartSize] = {};
  // With all bytes zero the IPv4 bit is clear, so the address is read as IPv6.
  EXPECT_EQ(socketAddressText(std::span<const std::uint8_t, kInternetPartSize>(part),
                              WhichSocketAddress::LocalSocketAddress),
            "::");
  // Byte 24 holds the version flags, and the local address starts at byte 48 with its IPv4 form in
  // the last 4 bytes: 192, 0, 0, 1.
  part[24] = 0x1;
  part[48 + 12] = 192;
  part[48 + 15] = 1;
  EXPECT_EQ(socketAddressText(std::span<const std::uint8_t, kInternetPartSize>(part),
                              WhichSocketAddress::LocalSocketAddress),
            "192.0.0.1");
  // The foreign bytes are still zero, but the one IPv4 bit governs both ends, so the text is no
  // longer "::".
  EXPECT_EQ(socketAddressText(std::span<const std::uint8_t, kInternetPartSize>(part),
                              WhichSocketAddress::ForeignSocketAddress),
            "0.0.0.0");
}

TEST(SocketInfoTest, StateRawValuesAreExact) {
  for (const auto* text : {"listening", "established", "closed", "unknown"}) {
    // Going from text to state and back catches a mismatch in either direction.
    const auto state = socketStateFromRawValue(text);
    ASSERT_TRUE(state) << text;
    EXPECT_EQ(rawValue(*state), text);
  }
  EXPECT_FALSE(socketStateFromRawValue("Listening"));
  EXPECT_FALSE(socketStateFromRawValue(""));
}

}  // namespace
}  // namespace valdrin::engine
