/*
 * Turns a raw socket record into a SocketInfo by copying values from fixed byte offsets, and
 * prints such a value as text. decodeSocketRecord branches on the family: a Unix socket yields its
 * path alone, while an internet socket goes on to ports, addresses and a state that depends on the
 * protocol. The protocol's version follows the family, but the address format follows the record's
 * version flags, so an IPv6 socket can show an IPv4 address. No state is kept between calls.
 */
#include "engine/utilities/sockets/socket_info.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

#include "engine/utilities/procinfo/byte_order.h"
#include "engine/utilities/sockets/fixed_field_text.h"

namespace valdrin::engine {
namespace {

// Offsets in the kernel's record and in its 80-byte internet part.
constexpr std::size_t kFamilyOffset = 184;
constexpr std::size_t kKindOffset = 256;
constexpr std::size_t kInternetPartOffset = 264;
// 264 + 80 = 344: the TCP state starts right after the internet part, so it has to be read from
// the whole record and not from that part's span.
constexpr std::size_t kTcpStateOffset = 344;
constexpr std::size_t kUnixPathOffset = 282;
constexpr std::size_t kUnixPathSize = 104;

// These offsets count from the start of the internet part, so the local port is at byte 264 + 4 =
// 268 of the record.
constexpr std::size_t kForeignPortOffset = 0;
constexpr std::size_t kLocalPortOffset = 4;
constexpr std::size_t kVersionFlagsOffset = 24;
constexpr std::size_t kForeignAddressOffset = 32;
constexpr std::size_t kLocalAddressOffset = 48;

// The kernel's numbers, which differ from Linux's for INET6.
constexpr std::int32_t kFamilyUnix = 1;
constexpr std::int32_t kFamilyInet = 2;
constexpr std::int32_t kFamilyInet6 = 30;
constexpr std::int32_t kKindTcp = 2;
constexpr std::uint8_t kVersionIPv4 = 0x1;

constexpr std::int32_t kTcpClosed = 0;
constexpr std::int32_t kTcpListen = 1;
constexpr std::int32_t kTcpEstablished = 4;

// Copies the bytes because a cast pointer could be misaligned for T. Nothing is checked here: the
// caller must keep offset + sizeof(T) within the buffer.
template <typename T>
T readAt(const std::uint8_t* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// The port fills the first two bytes of a four-byte field, in network byte order. On a
// little-endian host 8080 is stored as 1F 90, read as 0x901F after the mask, and swapped to
// 0x1F90.
int port(const std::uint8_t* internetPart, std::size_t offset) {
  const auto field = readAt<std::uint32_t>(internetPart, offset);
  return networkToHost16(static_cast<std::uint16_t>(field & 0xFFFFu));
}

SocketState tcpState(std::int32_t state) {
  switch (state) {
    case kTcpClosed:
      return SocketState::closed;
    case kTcpListen:
      return SocketState::listening;
    case kTcpEstablished:
      return SocketState::established;
    default:
      return SocketState::unknown;
  }
}

const char* optionalText(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

std::string_view rawValue(SocketState state) {
  switch (state) {
    case SocketState::listening:
      return "listening";
    case SocketState::established:
      return "established";
    case SocketState::closed:
      return "closed";
    case SocketState::unknown:
      break;
  }
  return "unknown";
}

// Compares against rawValue, so both directions share one set of texts. A new state must also join
// this list, or its text will not be read back.
std::optional<SocketState> socketStateFromRawValue(std::string_view text) {
  for (const SocketState state :
       {SocketState::listening, SocketState::established, SocketState::closed, SocketState::unknown}) {
    if (rawValue(state) == text) return state;
  }
  return std::nullopt;
}

std::string describe(const SocketInfo& socket) {
  // Both tables are indexed by the enumerator's number, so they must keep the order of the enums
  // and grow with them.
  static constexpr const char* kTypes[] = {"internet", "unix"};
  static constexpr const char* kProtocols[] = {"tcp4", "udp4", "tcp6", "udp6", "other"};
  const auto text = [](const char* value) { return value ? std::string("\"") + value + "\"" : std::string("nil"); };
  const auto number = [](const std::optional<int>& value) { return value ? std::to_string(*value) : std::string("nil"); };
  std::string out = "SocketInfo(type: ";
  out += socket.type ? kTypes[static_cast<int>(*socket.type)] : "nil";
  out += ", proto: ";
  out += socket.proto ? kProtocols[static_cast<int>(*socket.proto)] : "nil";
  out += ", state: ";
  out += socket.state ? std::string(rawValue(*socket.state)) : std::string("nil");
  out += ", localAddress: " + text(optionalText(socket.localAddress));
  out += ", localPort: " + number(socket.localPort);
  out += ", foreignAddress: " + text(optionalText(socket.foreignAddress));
  out += ", foreignPort: " + number(socket.foreignPort) + ")";
  return out;
}

std::string socketAddressText(std::span<const std::uint8_t, kInternetPartSize> internetPart,
                              WhichSocketAddress which) {
  const std::uint8_t* address = internetPart.data() + (which == WhichSocketAddress::LocalSocketAddress
                                                            ? kLocalAddressOffset
                                                            : kForeignAddressOffset);
  std::array<char, INET6_ADDRSTRLEN> text{};
  // Linux's own family constants: the record's numbers are the kernel's.
  const bool ipv4 = (internetPart[kVersionFlagsOffset] & kVersionIPv4) != 0;
  // An IPv4 address takes the last 4 of the field's 16 bytes, so the local one starts at 48 + 12 =
  // 60.
  if (ipv4) {
    ::inet_ntop(AF_INET, address + 12, text.data(), text.size());
  } else {
    ::inet_ntop(AF_INET6, address, text.data(), text.size());
  }
  return fixedFieldText(std::span<const char>(text.data(), text.size()));
}

std::optional<SocketInfo> decodeSocketRecord(std::span<const std::uint8_t, kSocketRecordSize> record) {
  const std::uint8_t* bytes = record.data();
  const auto family = readAt<std::int32_t>(bytes, kFamilyOffset);
  const auto kind = readAt<std::int32_t>(bytes, kKindOffset);
  SocketInfo socket;
  if (family == kFamilyUnix) {
    socket.type = SocketType::unix_;
    socket.localAddress =
        fixedFieldText(std::span<const char>(reinterpret_cast<const char*>(bytes + kUnixPathOffset), kUnixPathSize));
    return socket;
  }
  if (family != kFamilyInet && family != kFamilyInet6) return std::nullopt;

  // Only TCP is told apart by kind; every other kind, raw sockets included, is labelled UDP.
  const bool tcp = kind == kKindTcp;
  const bool v4 = family == kFamilyInet;
  socket.type = SocketType::internet;
  socket.proto = v4 ? (tcp ? SocketProtocol::tcp4 : SocketProtocol::udp4)
                    : (tcp ? SocketProtocol::tcp6 : SocketProtocol::udp6);
  const std::span<const std::uint8_t, kInternetPartSize> internetPart =
      record.subspan<kInternetPartOffset, kInternetPartSize>();
  socket.localPort = port(internetPart.data(), kLocalPortOffset);
  socket.foreignPort = port(internetPart.data(), kForeignPortOffset);
  socket.localAddress = socketAddressText(internetPart, WhichSocketAddress::LocalSocketAddress);
  const auto foreignAddress = [&] { return socketAddressText(internetPart, WhichSocketAddress::ForeignSocketAddress); };

  if (tcp) {
    socket.state = tcpState(readAt<std::int32_t>(bytes, kTcpStateOffset));
    // A foreign port of 0 is taken as having no peer: the address stays absent while the port is
    // still reported as 0.
    if (*socket.foreignPort != 0) socket.foreignAddress = foreignAddress();
  } else if (v4) {
    if (*socket.foreignPort == 0) {
      socket.state = SocketState::listening;
    } else {
      socket.foreignAddress = foreignAddress();
    }
  } else {
    // An IPv6 datagram socket names its peer even when it has none ("::"),
    // and is never reported as listening.
    socket.foreignAddress = foreignAddress();
  }
  return socket;
}

}  // namespace valdrin::engine
