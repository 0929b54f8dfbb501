#pragma once
// What the two Yeth families share. The malware routes web traffic through a
// local proxy: it installs a root certificate of its own, points the network
// services' proxy auto-configuration at a script on the local machine, starts
// its jobs from the user's launch-agents folder and hides as fake
// application bundles. In the root run the families repair the certificate
// and the proxy settings (and, in YethFamilyC, more); in the user's run they
// remove the jobs and bundles. All of it happens in the secondary pass.

#include <optional>
#include <string>
#include <vector>

#include "engine/core/family/malware_family.h"
#include "platform/values/value.h"

namespace valdrin::engine {

// The detection data of one Yeth variant. Tests lay the same files out in a
// temporary folder and give the paths there.
struct YethDetectionData {
  // Removed when it exists (root run); none for a variant without one.
  std::optional<std::string> proxyProgram;
  // Serial numbers of the rogue certificates, as Base64 text (root run).
  std::vector<std::string> certificateSerials;
  // The two Servio jobs (user run).
  std::string firstJob;
  std::string secondJob;
  // The fake application bundles, in the order they are looked for (user run).
  std::vector<std::string> fakeBundles;
};

class YethFamily : public FileAndAgentFamily {
 public:
  const YethDetectionData& detectionData() const { return data_; }

  // Root run: the proxy program, the certificates, the proxy
  // auto-configuration, then what checkSystemSettings adds. User run: the
  // jobs and, only when a job is there, the fake bundles. Never throws.
  RemediationList secondaryCheck() override;

 protected:
  YethFamily(bool isRoot, std::string familyName, YethDetectionData data);

  // Root run, after the proxy scan: the variant's own checks, which may
  // depend on what was found so far. The base adds nothing.
  virtual void checkSystemSettings(RemediationList& found);

 private:
  RemediationList rootCheck();
  RemediationList userCheck();

  YethDetectionData data_;
};

// The serial number bytes of a Base64 text, bytes outside the Base64
// alphabet ignored; none when what is left does not decode.
std::optional<vorne::Data> decodeYethSerial(const std::string& text);

// Whether a network service has the Yeth proxy auto-configuration switched
// on. Writes "URL is <address>" to standard output for every service whose
// auto-configuration is on and has an address, the address as text with
// control characters and "\" written as \xNN, invalid UTF-8 replaced, and
// cut at 2,048 bytes (the service logs what a plugin prints). Only reads the
// network preferences; throws YethError when their service list is corrupt.
bool yethAutoConfigFound();

// The text "URL is " is followed by on standard output.
std::string printableAutoConfigAddress(const vorne::Value& address);

}  // namespace valdrin::engine
