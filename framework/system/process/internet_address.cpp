/*
 * Looks host names up from an address text and address texts up from a host name, asking the
 * system resolver on each call and caching nothing. Both directions go through resolve(), which
 * fills an AddressList owned by the calling method, so the entries are freed when that method
 * returns or throws. A failed lookup surfaces as VDSocketError APIError after it is logged.
 */
#include "framework/system/process/internet_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/system/process/socket_types.h"

namespace valdrin {
namespace {

// The resolver's entry list, released on every path.
struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head != nullptr) ::freeaddrinfo(head);
  }
};

// getaddrinfo with no service and no hints; logs and throws on failure.
void resolve(const std::string& name, VDLogger& logger, AddressList& list) {
  // With no hints the resolver can list one address several times, once per socket type, so
  // callers must expect repeats.
  const int result = ::getaddrinfo(name.c_str(), nullptr, nullptr, &list.head);
  if (result != 0) {
    // getaddrinfo returns its own error code instead of setting errno in general, so the number
    // itself goes into the log.
    logger.error("Failed to getaddrinfo for " + name + " - " + std::to_string(result), false);
    throw VDSocketError(VDSocketError::APIError);
  }
}

}  // namespace

VDInternetAddress::VDInternetAddress(std::string ip) : logger_("VDInternetAddress"), ip_(std::move(ip)) {}

std::string VDInternetAddress::getIP() const { return ip_; }

std::string VDInternetAddress::description() const { return "VDInternetAddress[" + ip_ + "]"; }

std::vector<std::string> VDInternetAddress::reverseLookup() {
  logger_.info("Performing reverse DNS lookup on " + ip_, false);
  AddressList list;
  resolve(ip_, logger_, list);
  std::vector<std::string> names;
  for (const addrinfo* entry = list.head; entry != nullptr; entry = entry->ai_next) {
    char host[1025] = {};
    // Flags of 0 let an address without a name come back as its numeric text, which then counts as
    // a name. An entry that fails is passed over, so the result can be empty without an error.
    if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, host, sizeof host, nullptr, 0, 0) != 0) continue;
    if (std::find(names.begin(), names.end(), host) == names.end()) names.emplace_back(host);
  }
  return names;
}

VDInternetHostname::VDInternetHostname(std::string hostname)
    : logger_("VDInternetHostname"), hostname_(std::move(hostname)) {}

std::string VDInternetHostname::description() const { return "VDInternetHostname[" + hostname_ + "]"; }

std::string VDInternetHostname::getHostname() const { return hostname_; }

std::vector<std::shared_ptr<VDInternetAddressProtocol>> VDInternetHostname::getAddresses() {
  AddressList list;
  resolve(hostname_, logger_, list);
  std::vector<std::shared_ptr<VDInternetAddressProtocol>> addresses;
  for (const addrinfo* entry = list.head; entry != nullptr; entry = entry->ai_next) {
    const void* bytes = nullptr;
    if (entry->ai_family == AF_INET) {
      bytes = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    } else if (entry->ai_family == AF_INET6) {
      bytes = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    }
    char text[46] = {};
    if (bytes == nullptr || ::inet_ntop(entry->ai_family, bytes, text, sizeof text) == nullptr) {
      // inet_ntop was never called for a family other than IPv4 or IPv6, so errno is set by hand
      // to keep the log from showing a stale error.
      if (bytes == nullptr) errno = EAFNOSUPPORT;
      logger_.critical(std::string("Failed to convert IP address to presentation form: ") + std::strerror(errno),
                       true);
      throw VDSocketError(VDSocketError::APIError);
    }
    // Only the address bytes reach the text; an IPv6 scope id is dropped.
    addresses.push_back(std::make_shared<VDInternetAddress>(text));
  }
  return addresses;
}

}  // namespace valdrin
