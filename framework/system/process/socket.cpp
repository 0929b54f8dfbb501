/*
 * Presents a copied kernel socket record as a typed object. A plain VDSocket takes its type from
 * the record's family and its protocol from the record's kind. asMostSpecific() uses the type to
 * build a narrower object from the same record, or hands back the object itself. The narrower
 * classes read ports, addresses, state or path out of that copy, so their answers are as old as
 * the record.
 */
#include "framework/system/process/socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "framework/system/process/file_entries.h"
#include "framework/system/process/process_error.h"

namespace valdrin {
namespace {

// The ports' byte order is decided once for the process.
const bool kHostIsBigEndian = std::endian::native == std::endian::big;

// The field's low 16 bits hold the port in network byte order. On a little-endian host port 80
// reads as 0x5000, and the swap gives 0x0050; a big-endian host reads it correctly as it is.
std::uint16_t hostPort(std::int32_t field) {
  const auto port = static_cast<std::uint16_t>(field);
  return kHostIsBigEndian ? port : static_cast<std::uint16_t>((port >> 8) | (port << 8));
}

std::shared_ptr<VDInternetAddressProtocol> formatAddress(const vorne::socket_info& socket,
                                                         const std::uint8_t (&address)[16], bool isLocal,
                                                         VDLogger& logger) {
  // Any other family stays AF_UNSPEC, which inet_ntop() refuses, so it ends in the APIError below
  // and not in text made from misread bytes.
  int family = AF_UNSPEC;
  const void* bytes = address;
  if (socket.soi_family == vorne::VORNE_AF_INET) {
    family = AF_INET;
    bytes = address + 12;
  } else if (socket.soi_family == vorne::VORNE_AF_INET6) {
    family = AF_INET6;
  }
  // 46 is the size of the longest IPv6 text with its closing zero, so lack of room cannot be why
  // the call fails.
  char text[46] = {};
  if (::inet_ntop(family, bytes, text, sizeof text) == nullptr) {
    logger.critical("inet_ntop failed", isLocal);
    throw VDProcessError(VDProcessError::APIError);
  }
  return std::make_shared<VDInternetAddress>(text);
}

}  // namespace

VDSocket::VDSocket(const vorne::socket_fdinfo& info) : VDSocket(info, "VDSocket") {}

VDSocket::VDSocket(const vorne::socket_fdinfo& info, const char* category) : logger_(category), info_(info) {}

std::string VDSocket::description() const {
  return "VDSocket[" + toString(getType()) + ":" + toString(getProtocol()) + "]";
}

VDSocketType VDSocket::getType() const {
  switch (info_.psi.soi_family) {
    case vorne::VORNE_AF_UNIX: return VDSocketType::UNIX;
    case vorne::VORNE_AF_INET:
    case vorne::VORNE_AF_INET6: return VDSocketType::Internet;
    case vorne::VORNE_AF_NDRV: return VDSocketType::Raw;
    case vorne::VORNE_AF_SYSTEM: return VDSocketType::KernelEvent;
    default:
      logger_.error("Unknown socket family: " + std::to_string(info_.psi.soi_family), true);
      return VDSocketType::Other;
  }
}

VDSocketProtocolType VDSocket::getProtocol() const {
  switch (info_.psi.soi_kind) {
    case vorne::SOCKINFO_IN: return VDSocketProtocolType::UDP;
    case vorne::SOCKINFO_TCP: return VDSocketProtocolType::TCP;
    case vorne::SOCKINFO_UN: return VDSocketProtocolType::UNIX;
    default: return VDSocketProtocolType::Other;
  }
}

std::shared_ptr<VDSocketProtocol> VDSocket::asMostSpecific() {
  const VDSocketType type = getType();
  if (type == VDSocketType::UNIX) return asUnixSocket();
  if (type == VDSocketType::Internet) return asInternetSocket();
  // Raw, KernelEvent and Other sockets end here. For an unknown family getType() has already
  // logged an error, so that case leaves two lines.
  logger_.notice(toString(type) + " cannot be made more specific", true);
  return shared_from_this();
}

std::shared_ptr<VDInternetSocketProtocol> VDSocket::asInternetSocket() {
  const VDSocketType type = getType();
  if (type != VDSocketType::Internet) {
    logger_.error("Incorrect type: " + toString(type) + " is not " + "Internet", true);
    throw VDSocketError(VDSocketError::BadType);
  }
  // Only a TCP record has a connection state to read. Every other internet kind gets the class
  // without getState(). The new object starts with its own logger; one set through setLogger() is
  // not carried over.
  if (info_.psi.soi_kind == vorne::SOCKINFO_TCP) return std::make_shared<VDInternetTCPSocket>(info_);
  return std::make_shared<VDInternetSocket>(info_);
}

std::shared_ptr<VDUnixSocketProtocol> VDSocket::asUnixSocket() {
  const VDSocketType type = getType();
  if (type != VDSocketType::UNIX) {
    logger_.error("Incorrect type: " + toString(type) + " != " + "UNIX", true);
    throw VDSocketError(VDSocketError::BadType);
  }
  return std::make_shared<VDUnixSocket>(info_);
}

VDInternetSocket::VDInternetSocket(const vorne::socket_fdinfo& info) : VDInternetSocket(info, "VDInternetSocket") {}

VDInternetSocket::VDInternetSocket(const vorne::socket_fdinfo& info, const char* category)
    : VDSocket(info, category) {}

std::string VDInternetSocket::description() const {
  return "VDInternetSocket[" + std::to_string(getLocalPort()) + "]";
}

std::uint16_t VDInternetSocket::getLocalPort() const { return hostPort(info().psi.soi_proto.pri_in.insi_lport); }

std::uint16_t VDInternetSocket::getRemotePort() const { return hostPort(info().psi.soi_proto.pri_in.insi_fport); }

std::shared_ptr<VDInternetAddressProtocol> VDInternetSocket::getLocalAddress() {
  return formatAddress(info().psi, info().psi.soi_proto.pri_in.insi_laddr, true, logger());
}

std::shared_ptr<VDInternetAddressProtocol> VDInternetSocket::getRemoteAddress() {
  return formatAddress(info().psi, info().psi.soi_proto.pri_in.insi_faddr, false, logger());
}

VDInternetTCPSocket::VDInternetTCPSocket(const vorne::socket_fdinfo& info)
    : VDInternetSocket(info, "VDInternetTCPSocket") {}

// Keeps the VDInternetSocket name and adds the state, as in VDInternetSocket[8080:Listening]. Only
// the logger category carries the TCP class name.
std::string VDInternetTCPSocket::description() const {
  return "VDInternetSocket[" + std::to_string(getLocalPort()) + ":" + toString(getState()) + "]";
}

VDSocketState VDInternetTCPSocket::getState() const {
  const std::int32_t state = info().psi.soi_proto.pri_tcp.tcpsi_state;
  switch (state) {
    case vorne::TCPS_CLOSED: return VDSocketState::Closed;
    case vorne::TCPS_LISTEN: return VDSocketState::Listening;
    case vorne::TCPS_ESTABLISHED: return VDSocketState::Established;
    default:
      // description() calls this too, so merely describing a socket in the middle of a handshake
      // logs this error.
      logger().error("Unknown socket state " + std::to_string(state), true);
      return VDSocketState::Unknown;
  }
}

// A Unix-domain socket keeps the plain socket's logger category.
VDUnixSocket::VDUnixSocket(const vorne::socket_fdinfo& info) : VDSocket(info, "VDSocket") {}

// getPath() throws for an unbound socket, a relative path or a path without a file entry. The
// description then falls back to the bare name, so it can be used in logs for any Unix socket.
std::string VDUnixSocket::description() const {
  try {
    const auto path = getPath();
    return "VDUnixSocket[" + processFileEntries()->describe(*path) + "]";
  } catch (...) {
    return "VDUnixSocket";
  }
}

std::shared_ptr<VDPluginFileProtocol> VDUnixSocket::getPath() const {
  const auto& path = info().psi.soi_proto.pri_un.unsi_addr.sun_path;
  // A path that fills the whole array has no closing zero, so the length is capped at the array's
  // size. A path that begins with a zero byte reads as empty and ends in NoPath.
  const std::string text(path, ::strnlen(path, sizeof path));
  // A relative path was relative to the binder's folder when it bound, which
  // is not known here; taken from this process's folder it would name a file
  // the socket's owner chose and never bound. An unbound socket has no path.
  if (!text.starts_with('/')) throw VDProcessError(VDProcessError::NoPath);
  // The entry is asked for at each call, while the path dates from when the record was taken.
  return processFileEntries()->existingFile(text);
}

}  // namespace valdrin
