#pragma once
// Linux's per-namespace socket tables (/proc/<pid>/net/...) turned into the
// Vorne kernel's socket record. Pure text parsing, so the conversions are
// tested with hand-made tables.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/process/records.h"

namespace vorne::sockets {

enum class Table { Tcp, Tcp6, Udp, Udp6, Raw, Raw6, Unix, Netlink, Packet };

// "tcp", "tcp6" ... the file name under /proc/<pid>/net.
const char* tableFileName(Table table);

// The socket part of the record for the socket with this inode when the
// table lists it. Ports become network byte order, addresses the 16-byte
// form (IPv4 in the last 4 bytes), TCP states the Vorne numbering; a Unix
// socket's bound path is cut to fit the record (an abstract name reads as
// an empty path); netlink sockets are kernel-event sockets and packet
// sockets raw device sockets. A Unix socket that two lines of its table
// claim (a bound path may hold line feeds) is not found.
std::optional<socket_info> findSocket(Table table, std::string_view text, std::uint64_t inode);

// The Vorne TCP state of a Linux TCP state number (TCPS_CLOSED for numbers
// Linux does not use).
std::int32_t vorneTcpState(int linuxState);

// The tables that may list a socket whose kernel protocol name (the
// socket's "system.sockprotoname") is the given one, most likely first.
// Unknown names give every table.
struct Candidates {
  Table tables[9];
  int count = 0;
};
Candidates tablesForProtocolName(std::string_view protocolName);

// A record for a socket no table lists (unbound, or a family the tables do
// not cover), from its protocol name alone: family and kind, no addresses.
socket_info recordFromProtocolName(std::string_view protocolName, std::uint64_t inode);

}  // namespace vorne::sockets
