#pragma once
// One open socket of a process as the removal engine's process snapshot keeps
// it, and the decoding of the kernel's 792-byte socket-descriptor record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace valdrin::engine {

enum class SocketType { internet, unix_ };

enum class SocketProtocol { tcp4, udp4, tcp6, udp6, other };

enum class SocketState { listening, established, closed, unknown };

// "listening", "established", "closed", "unknown".
std::string_view rawValue(SocketState state);
// Exactly the four raw texts, case-sensitive; anything else gives nothing.
std::optional<SocketState> socketStateFromRawValue(std::string_view text);

struct SocketInfo {
  std::optional<SocketType> type;
  std::optional<SocketProtocol> proto;
  std::optional<SocketState> state;
  // The numeric text of the local IP address, or a Unix socket's bound path.
  std::optional<std::string> localAddress;
  std::optional<int> localPort;  // host byte order
  std::optional<std::string> foreignAddress;
  std::optional<int> foreignPort;

  bool operator==(const SocketInfo&) const = default;
};

// Field by field, absent fields as "nil": the form the snapshot's description
// prints.
std::string describe(const SocketInfo& socket);

inline constexpr std::size_t kSocketRecordSize = 792;
inline constexpr std::size_t kInternetPartSize = 80;

enum class WhichSocketAddress { LocalSocketAddress, ForeignSocketAddress };

// The chosen end's address of an 80-byte internet part as numeric text: IPv4
// from the last 4 bytes when the version flags carry the IPv4 bit, IPv6
// otherwise. "" when the conversion fails.
std::string socketAddressText(std::span<const std::uint8_t, kInternetPartSize> internetPart,
                              WhichSocketAddress which);

// Decodes one whole socket record; nothing for a family other than INET,
// INET6 and UNIX.
std::optional<SocketInfo> decodeSocketRecord(std::span<const std::uint8_t, kSocketRecordSize> record);

}  // namespace valdrin::engine
