#pragma once
// The configuration-profile API's protocols: one installed profile, and the
// API that lists the user's and the device's profiles.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/values/value.h"

namespace valdrin {

enum class ConfigProfileType { System, User };

class VDConfigProfileError : public Error {
 public:
  // Declaration order is the order of the codes. RemovalError: a profile
  // that could not be removed is still installed.
  enum Case { PayloadError, QueryError, RemovalError };

  static constexpr const char* kDomain = "ValdrinFramework.VDConfigProfileError";

  VDConfigProfileError(Case errorCase, const std::string& text)
      : Error(kDomain, static_cast<std::int64_t>(errorCase), text), case_(errorCase) {}

  Case errorCase() const { return case_; }

  friend bool operator==(const VDConfigProfileError& a, const VDConfigProfileError& b) {
    return a.case_ == b.case_ && a.text() == b.text();
  }

 private:
  Case case_;
};

class VDConfigurationProfileProtocol {
 public:
  virtual ~VDConfigurationProfileProtocol() = default;

  virtual std::string description() const = 0;
  virtual ConfigProfileType profileType() const = 0;
  virtual std::vector<vorne::Dictionary> payloads() const = 0;
  // Removes the profile from the system; throws VDConfigProfileError
  // RemovalError (after its log line) when the profile could not be removed.
  virtual void remove() = 0;
  // The identifier as the service reports it.
  virtual std::string getIdentifier() = 0;
};

class ValdrinConfigProfilesAPIProtocol {
 public:
  virtual ~ValdrinConfigProfilesAPIProtocol() = default;

  using Profiles = std::vector<std::shared_ptr<VDConfigurationProfileProtocol>>;
  // Both throw VDConfigProfileError QueryError; a malformed profile is left
  // out of the list with a log line.
  virtual Profiles getUserProfiles() = 0;
  // Only for a process whose own signature carries the configuration-profiles
  // entitlement as Boolean true.
  virtual Profiles getDeviceProfiles() = 0;
};

}  // namespace valdrin
