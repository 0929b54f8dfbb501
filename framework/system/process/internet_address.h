#pragma once
// Host names and IP addresses as they appear in sockets and network settings,
// resolved through the system resolver on every call.

#include <memory>
#include <string>
#include <vector>

#include "framework/runtime/logger/logger.h"

namespace valdrin {

class VDInternetAddressProtocol {
 public:
  virtual ~VDInternetAddressProtocol() = default;
  virtual std::string description() const = 0;
  virtual std::string getIP() const = 0;
  // The distinct host names of the address, in the resolver's order.
  virtual std::vector<std::string> reverseLookup() = 0;
};

class VDInternetHostnameProtocol {
 public:
  virtual ~VDInternetHostnameProtocol() = default;
  virtual std::string description() const = 0;
  // One address per resolver entry; the same address may come more than once.
  virtual std::vector<std::shared_ptr<VDInternetAddressProtocol>> getAddresses() = 0;
  virtual std::string getHostname() const = 0;
};

class VDInternetAddress : public VDInternetAddressProtocol {
 public:
  explicit VDInternetAddress(std::string ip);

  VDLogger& logger() { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }

  std::string getIP() const override;
  std::vector<std::string> reverseLookup() override;
  std::string description() const override;

 private:
  VDLogger logger_;
  const std::string ip_;
};

class VDInternetHostname : public VDInternetHostnameProtocol {
 public:
  explicit VDInternetHostname(std::string hostname);

  std::string description() const override;
  VDLogger& logger() { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }
  std::string getHostname() const override;
  std::vector<std::shared_ptr<VDInternetAddressProtocol>> getAddresses() override;

 private:
  VDLogger logger_;
  const std::string hostname_;
};

}  // namespace valdrin
