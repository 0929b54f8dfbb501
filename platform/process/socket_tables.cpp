/*
 * Looks up one socket by inode in the text of a Linux socket table and builds the Vorne record for
 * it. findSocket picks the parser and its column layout for the table; each parser walks the lines
 * through eachLine, splits them into fields, compares the inode and then fills a zeroed record.
 * tablesForProtocolName narrows which tables to search, and recordFromProtocolName builds a record
 * without any table. No state is kept between calls, and a line that does not parse is passed over
 * instead of ending the search.
 */
#include "platform/process/socket_tables.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace vorne::sockets {
namespace {

// The fields are views into the line, not copies, so they live only as long as the table text.
// findUnix also depends on this to work out where a path starts.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Blanks at the end of a line leave i equal to start, so no empty field is added.
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Succeeds only when the whole text is one number that fits T: empty text, "12x" and, for a 16-bit
// T, "1FFFF" all fail. On "12x" out has already become 12, so a caller that ignores the result may
// keep a leading part.
template <typename T>
bool parseNumber(std::string_view text, T& out, int base) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Calls visit(line) for every line after the header; stops when visit returns true.
template <typename Visit>
bool eachLine(std::string_view text, Visit visit) {
  bool header = true;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // For a last line without a line feed, end is npos: substr then takes all that is left, and
    // the text becomes empty, which ends the loop.
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (header) {
      header = false;
      continue;
    }
    if (visit(line)) return true;
  }
  return false;
}

// "0100007F:0016": the address as the kernel prints it (32-bit words in
// host order, hex) and the port in hex.
bool parseInetEndpoint(std::string_view text, bool ipv6, std::uint8_t (&address)[16], std::int32_t& port) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hexAddress = text.substr(0, colon);
  std::uint16_t hostPort = 0;
  if (!parseNumber(text.substr(colon + 1), hostPort, 16)) return false;
  const std::size_t words = ipv6 ? 4 : 1;
  // Eight hex digits make one word. Checking the exact length first keeps the substr calls below
  // in range and refuses an IPv4 address in an IPv6 table, or the reverse.
  if (hexAddress.size() != words * 8) return false;
  std::memset(address, 0, sizeof address);
  // IPv4 goes to offset 12, the last 4 of the 16 bytes; the memset keeps the 12 before it zero.
  std::uint8_t* target = ipv6 ? address : address + 12;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint32_t word = 0;
    if (!parseNumber(hexAddress.substr(w * 8, 8), word, 16)) return false;
    // The kernel printed the word as a host-order number, so copying the parsed number's own bytes
    // restores network order. On a little-endian host 0100007F becomes 7F 00 00 01, which is
    // 127.0.0.1.
    std::memcpy(target + w * 4, &word, 4);
  }
  const std::uint16_t networkPort = htons(hostPort);
  // The 16-bit port in network order is the low half of the 32-bit field.
  port = static_cast<std::int32_t>(networkPort);
  return true;
}

// Serves TCP, UDP and raw tables, which share one column layout. The first line that has the inode
// and parses fully wins; a line that has the inode but a bad endpoint or state is skipped and the
// scan goes on.
std::optional<socket_info> findInet(std::string_view text, std::uint64_t inode, bool ipv6, bool tcp,
                                    bool raw) {
  std::optional<socket_info> found;
  eachLine(text, [&](std::string_view line) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    const auto fields = splitFields(line);
    // The inode is field 9, so ten fields are the least a usable line has. The queue and timer
    // pairs are joined by colons and count as one field each.
    if (fields.size() < 10) return false;
    std::uint64_t lineInode = 0;
    if (!parseNumber(fields[9], lineInode, 10) || lineInode != inode) return false;
    socket_info info {};
    info.soi_ino = inode;
    info.soi_family = ipv6 ? VORNE_AF_INET6 : VORNE_AF_INET;
    info.soi_kind = tcp ? SOCKINFO_TCP : SOCKINFO_IN;
    info.soi_type = tcp ? static_cast<int>(SOCK_STREAM) : raw ? static_cast<int>(SOCK_RAW) : static_cast<int>(SOCK_DGRAM);
    // Binding the reference to the part that the socket kind uses lets the endpoint code below
    // serve both kinds.
    in_sockinfo& in = tcp ? info.soi_proto.pri_tcp.tcpsi_ini : info.soi_proto.pri_in;
    if (!parseInetEndpoint(fields[1], ipv6, in.insi_laddr, in.insi_lport) ||
        !parseInetEndpoint(fields[2], ipv6, in.insi_faddr, in.insi_fport)) {
      return false;
    }
    in.insi_vflag = ipv6 ? kInsiIPv6 : kInsiIPv4;
    int state = 0;
    if (!parseNumber(fields[3], state, 16)) return false;
    if (tcp) {
      info.soi_protocol = IPPROTO_TCP;
      info.soi_proto.pri_tcp.tcpsi_state = vorneTcpState(state);
    } else {
      // A raw socket's "port" column is its IP protocol.
      const int localPort = ntohs(static_cast<std::uint16_t>(in.insi_lport));
      // For example, a raw socket listed with local port 0001 gets protocol 1, which is ICMP.
      info.soi_protocol = raw ? localPort : static_cast<int>(IPPROTO_UDP);
    }
    found = info;
    return true;
  });
  return found;
}

void setUnixPath(vorne_sockaddr_un& address, std::string_view path) {
  address.sun_family = static_cast<std::uint8_t>(VORNE_AF_UNIX);
  std::memset(address.sun_path, 0, sizeof address.sun_path);
  // An abstract name ("@name") is no file-system path: it reads as empty.
  if (path.empty() || path.front() == '@') {
    address.sun_len = 2;
    return;
  }
  const std::size_t length = std::min(path.size(), sizeof address.sun_path);
  // A path as long as the field or longer leaves no NUL at the end, so readers must limit
  // themselves to the field's size.
  std::memcpy(address.sun_path, path.data(), length);
  // The length counts 2 bytes ahead of the path, and an empty path gives just 2. "/tmp/x" gives 8.
  address.sun_len = static_cast<std::uint8_t>(2 + length);
}

std::optional<socket_info> findUnix(std::string_view text, std::uint64_t inode) {
  // A bound path is any bytes a process chose, a line feed included, so one
  // path can add lines that claim another process's socket. A real socket has
  // exactly one line: an inode that two lines claim is read from neither.
  std::optional<socket_info> found;
  bool ambiguous = false;
  eachLine(text, [&](std::string_view line) {
    // Num RefCount Protocol Flags Type St Inode [Path]; the path is the rest
    // of the line and may hold spaces.
    const auto fields = splitFields(line);
    if (fields.size() < 7) return false;
    std::uint64_t lineInode = 0;
    if (!parseNumber(fields[6], lineInode, 10) || lineInode != inode) return false;
    socket_info info {};
    info.soi_ino = inode;
    info.soi_family = VORNE_AF_UNIX;
    info.soi_kind = SOCKINFO_UN;
    int type = 0;
    // The result is ignored on purpose of the flow here: a type column that is no number leaves
    // type at 0, and the socket is still found.
    parseNumber(fields[4], type, 16);
    info.soi_type = type;
    std::string_view path;
    if (fields.size() > 7) {
      // fields[7] points into line, so the difference of the two pointers is the path's offset.
      // Taking everything from there keeps "/tmp/my socket" whole, though it was split into two
      // fields.
      const std::size_t start = static_cast<std::size_t>(fields[7].data() - line.data());
      path = line.substr(start);
      while (!path.empty() && (path.back() == '\r' || path.back() == ' ')) path.remove_suffix(1);
    }
    setUnixPath(info.soi_proto.pri_un.unsi_addr, path);
    if (found) {
      ambiguous = true;
      return true;
    }
    found = info;
    // Returning false after a match keeps the scan going, since only the rest of the table can
    // show whether a second line claims the same inode.
    return false;
  });
  if (ambiguous) return std::nullopt;
  return found;
}

// Netlink ("sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode") and packet
// ("sk RefCnt Type Proto Iface R Rmem User Inode") tables.
std::optional<socket_info> findByInodeColumn(std::string_view text, std::uint64_t inode, std::size_t inodeColumn,
                                             std::size_t protocolColumn, int protocolBase, std::int32_t family,
                                             std::int32_t kind) {
  std::optional<socket_info> found;
  eachLine(text, [&](std::string_view line) {
    const auto fields = splitFields(line);
    // Checks only the inode column, so protocolColumn must be smaller than inodeColumn for the
    // access below to stay in range. Both calls in findSocket keep to this.
    if (fields.size() <= inodeColumn) return false;
    std::uint64_t lineInode = 0;
    if (!parseNumber(fields[inodeColumn], lineInode, 10) || lineInode != inode) return false;
    socket_info info {};
    info.soi_ino = inode;
    info.soi_family = family;
    info.soi_kind = kind;
    info.soi_type = SOCK_RAW;
    int protocol = 0;
    parseNumber(fields[protocolColumn], protocol, protocolBase);
    info.soi_protocol = protocol;
    found = info;
    return true;
  });
  return found;
}

}  // namespace

const char* tableFileName(Table table) {
  switch (table) {
    case Table::Tcp: return "tcp";
    case Table::Tcp6: return "tcp6";
    case Table::Udp: return "udp";
    case Table::Udp6: return "udp6";
    case Table::Raw: return "raw";
    case Table::Raw6: return "raw6";
    case Table::Unix: return "unix";
    case Table::Netlink: return "netlink";
    case Table::Packet: return "packet";
  }
  return "";
}

// Takes the state as a number already parsed from hex, so a table's 0A arrives as 10.
std::int32_t vorneTcpState(int linuxState) {
  switch (linuxState) {
    case 1: return TCPS_ESTABLISHED;
    case 2: return TCPS_SYN_SENT;
    case 3: return TCPS_SYN_RECEIVED;
    case 4: return TCPS_FIN_WAIT_1;
    case 5: return TCPS_FIN_WAIT_2;
    case 6: return TCPS_TIME_WAIT;
    case 7: return TCPS_CLOSED;
    case 8: return TCPS_CLOSE_WAIT;
    case 9: return TCPS_LAST_ACK;
    case 10: return TCPS_LISTEN;
    case 11: return TCPS_CLOSING;
    default: return TCPS_CLOSED;
  }
}

// The three flags passed to findInet are ipv6, tcp and raw, in that order.
std::optional<socket_info> findSocket(Table table, std::string_view text, std::uint64_t inode) {
  switch (table) {
    case Table::Tcp: return findInet(text, inode, false, true, false);
    case Table::Tcp6: return findInet(text, inode, true, true, false);
    case Table::Udp: return findInet(text, inode, false, false, false);
    case Table::Udp6: return findInet(text, inode, true, false, false);
    case Table::Raw: return findInet(text, inode, false, false, true);
    case Table::Raw6: return findInet(text, inode, true, false, true);
    case Table::Unix: return findUnix(text, inode);
    // Inode in field 9, protocol in field 1 and decimal; the packet table below has them in fields
    // 8 and 3, with the protocol in hex.
    case Table::Netlink: return findByInodeColumn(text, inode, 9, 1, 10, VORNE_AF_SYSTEM, SOCKINFO_KERN_EVENT);
    case Table::Packet: return findByInodeColumn(text, inode, 8, 3, 16, VORNE_AF_NDRV, SOCKINFO_NDRV);
  }
  return std::nullopt;
}

Candidates tablesForProtocolName(std::string_view name) {
  Candidates candidates;
  // add does no bounds check. The longest list is the final branch with nine tables, which fills
  // the array exactly, so a new Table value there needs a larger array.
  auto add = [&](Table table) { candidates.tables[candidates.count++] = table; };
  if (name == "TCP") {
    add(Table::Tcp);
  } else if (name == "TCPv6") {
    add(Table::Tcp6);
  } else if (name == "UDP" || name == "UDP-Lite" || name == "PING") {
    add(Table::Udp);
    add(Table::Raw);
  } else if (name == "UDPv6" || name == "UDPLITEv6" || name == "PINGv6") {
    add(Table::Udp6);
    add(Table::Raw6);
  } else if (name == "RAW") {
    add(Table::Raw);
  } else if (name == "RAWv6") {
    add(Table::Raw6);
  } else if (name == "UNIX" || name == "UNIX-STREAM" || name == "UNIX-DGRAM") {
    add(Table::Unix);
  } else if (name == "NETLINK") {
    add(Table::Netlink);
  } else if (name == "PACKET") {
    add(Table::Packet);
  } else {
    for (Table table : {Table::Tcp, Table::Tcp6, Table::Udp, Table::Udp6, Table::Raw, Table::Raw6, Table::Unix,
                        Table::Netlink, Table::Packet}) {
      add(table);
    }
  }
  return candidates;
}

// Fields that the name cannot tell stay zero from the initialisation, such as addresses, ports and
// the UDP or raw protocol.
socket_info recordFromProtocolName(std::string_view name, std::uint64_t inode) {
  socket_info info {};
  info.soi_ino = inode;
  if (name == "TCP" || name == "TCPv6") {
    info.soi_family = name == "TCP" ? VORNE_AF_INET : VORNE_AF_INET6;
    info.soi_kind = SOCKINFO_TCP;
    info.soi_type = SOCK_STREAM;
    info.soi_protocol = IPPROTO_TCP;
    info.soi_proto.pri_tcp.tcpsi_ini.insi_vflag = name == "TCP" ? kInsiIPv4 : kInsiIPv6;
    info.soi_proto.pri_tcp.tcpsi_state = TCPS_CLOSED;
  } else if (name == "UDP" || name == "UDPv6" || name == "RAW" || name == "RAWv6") {
    const bool v6 = name.ends_with("v6");
    info.soi_family = v6 ? VORNE_AF_INET6 : VORNE_AF_INET;
    info.soi_kind = SOCKINFO_IN;
    info.soi_type = name.starts_with("RAW") ? static_cast<int>(SOCK_RAW) : static_cast<int>(SOCK_DGRAM);
    info.soi_proto.pri_in.insi_vflag = v6 ? kInsiIPv6 : kInsiIPv4;
  } else if (name.starts_with("UNIX")) {
    info.soi_family = VORNE_AF_UNIX;
    info.soi_kind = SOCKINFO_UN;
    // An empty path still sets the address family and a length of 2, the same form findUnix gives
    // an unbound socket.
    setUnixPath(info.soi_proto.pri_un.unsi_addr, {});
  } else if (name == "NETLINK") {
    info.soi_family = VORNE_AF_SYSTEM;
    info.soi_kind = SOCKINFO_KERN_EVENT;
  } else if (name == "PACKET") {
    info.soi_family = VORNE_AF_NDRV;
    info.soi_kind = SOCKINFO_NDRV;
  } else {
    // A family the Vorne kernel has no number for (Bluetooth, vsock, ALG ...).
    info.soi_family = VORNE_AF_UNSPEC;
    info.soi_kind = SOCKINFO_GENERIC;
  }
  return info;
}

}  // namespace vorne::sockets
