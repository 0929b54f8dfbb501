#pragma once
// The sockets a process holds open, each a frozen copy of the kernel's record
// taken when the process's sockets were listed.
//
// Socket objects are always made with std::make_shared: asMostSpecific()
// hands out the object itself when it cannot be made more specific.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/runtime/logger/logger.h"
#include "framework/system/process/internet_address.h"
#include "framework/system/process/socket_types.h"
#include "platform/process/records.h"

namespace valdrin {

class VDPluginFileProtocol;
class VDInternetSocketProtocol;
class VDUnixSocketProtocol;

class VDSocketProtocol {
 public:
  virtual ~VDSocketProtocol() = default;
  virtual std::string description() const = 0;
  virtual VDSocketType getType() const = 0;
  virtual VDSocketProtocolType getProtocol() const = 0;
  virtual std::shared_ptr<VDInternetSocketProtocol> asInternetSocket() = 0;
  virtual std::shared_ptr<VDUnixSocketProtocol> asUnixSocket() = 0;
  virtual std::shared_ptr<VDSocketProtocol> asMostSpecific() = 0;
};

class VDInternetSocketProtocol : public virtual VDSocketProtocol {
 public:
  virtual std::uint16_t getLocalPort() const = 0;
  virtual std::uint16_t getRemotePort() const = 0;
  // Throw VDProcessError APIError when the address cannot be formatted.
  virtual std::shared_ptr<VDInternetAddressProtocol> getLocalAddress() = 0;
  virtual std::shared_ptr<VDInternetAddressProtocol> getRemoteAddress() = 0;
};

class VDTCPSocketProtocol : public virtual VDInternetSocketProtocol {
 public:
  virtual VDSocketState getState() const = 0;
};

class VDUnixSocketProtocol : public virtual VDSocketProtocol {
 public:
  // The bound path as a file entry; throws the file API's error when it is
  // no regular file, and VDProcessError NoPath when the socket is unbound or
  // was bound to a relative path.
  virtual std::shared_ptr<VDPluginFileProtocol> getPath() const = 0;
};

class VDSocket : public virtual VDSocketProtocol, public std::enable_shared_from_this<VDSocket> {
 public:
  explicit VDSocket(const vorne::socket_fdinfo& info);

  VDLogger& logger() const { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }
  std::string description() const override;
  const vorne::socket_fdinfo& info() const { return info_; }
  void setInfo(const vorne::socket_fdinfo& info) { info_ = info; }

  // From the family; an unknown family is Other, with an error log.
  VDSocketType getType() const override;
  // From the record kind.
  VDSocketProtocolType getProtocol() const override;
  std::shared_ptr<VDSocketProtocol> asMostSpecific() override;
  std::shared_ptr<VDInternetSocketProtocol> asInternetSocket() override;
  std::shared_ptr<VDUnixSocketProtocol> asUnixSocket() override;

 protected:
  VDSocket(const vorne::socket_fdinfo& info, const char* category);

 private:
  // Loggers write through a shared handle, so logging from const getters is
  // no change to the socket.
  mutable VDLogger logger_;
  vorne::socket_fdinfo info_;
};

class VDInternetSocket : public VDSocket, public virtual VDInternetSocketProtocol {
 public:
  explicit VDInternetSocket(const vorne::socket_fdinfo& info);

  std::string description() const override;
  std::uint16_t getLocalPort() const override;
  std::uint16_t getRemotePort() const override;
  std::shared_ptr<VDInternetAddressProtocol> getLocalAddress() override;
  std::shared_ptr<VDInternetAddressProtocol> getRemoteAddress() override;

 protected:
  VDInternetSocket(const vorne::socket_fdinfo& info, const char* category);
};

class VDInternetTCPSocket : public VDInternetSocket, public virtual VDTCPSocketProtocol {
 public:
  explicit VDInternetTCPSocket(const vorne::socket_fdinfo& info);

  std::string description() const override;
  // Unknown for the handshake and closing states, with an error log.
  VDSocketState getState() const override;
};

class VDUnixSocket : public VDSocket, public virtual VDUnixSocketProtocol {
 public:
  explicit VDUnixSocket(const vorne::socket_fdinfo& info);

  std::string description() const override;
  std::shared_ptr<VDPluginFileProtocol> getPath() const override;
};

}  // namespace valdrin
