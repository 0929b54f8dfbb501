/*
 * A test built on EventTest fills the maps in hub_.signatures, uses hub_ where a hub is wanted,
 * and then reads what was sent from sink_, log_ and notifications_. A signature is looked up by
 * path or pid; a miss gives null, and a hit gives a signature whose answers come from its plain
 * public fields. The notification recorder is installed process-wide by the fixture's constructor
 * and taken out by its destructor, so it covers the whole test body.
 */
#pragma once
// For the event tests: a hub whose code-signature API answers from a table,
// notifications recorded instead of raised, and the captured sink and log.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/files/path/path_protocols.h"
#include "framework/files/version/vorne_version.h"
#include "framework/runtime/events/captured_analytics.h"
#include "framework/runtime/events/malware_notifications.h"
#include "framework/runtime/hub/api_helpers.h"
#include "framework/system/codesign/code_signature_protocol.h"
#include "framework/system/process/process.h"

namespace valdrin::testing {

// A signature with the facts the events read; everything else throws.
class ScriptedSignature : public VDCodeSignatureProtocol {
 public:
  // Decides two answers at once: while unset, isSigned() is false and getCDHash() throws.
  std::optional<vorne::Data> cdhash;
  std::optional<vorne::Date> secureDate;
  std::optional<std::string> team;
  // Independent of cdhash: setting the hash alone gives a signature that is signed but not valid.
  bool valid = false;
  // While null, getMainExecutable() throws instead of returning null.
  std::shared_ptr<VDPluginFileProtocol> mainExecutable;

  std::string description() override { return "ScriptedSignature"; }
  std::shared_ptr<VDCDHash> getCDHash() override {
    if (!cdhash) throw std::runtime_error("unsigned");
    // Each call makes a new object, so two results must be compared by content, not by pointer.
    return std::make_shared<VDCDHash>(*cdhash, 2);
  }
  std::map<std::uint32_t, std::shared_ptr<VDCDHash>> getCDHashes() override { throw std::runtime_error("no"); }
  std::shared_ptr<VDCodeSigningCertificateProtocol> getSigningCertificate() override {
    throw std::runtime_error("no");
  }
  std::vector<std::shared_ptr<VDCodeSigningCertificateProtocol>> getCertificates() override {
    throw std::runtime_error("no");
  }
  bool isValid() override { return valid; }
  std::optional<std::string> getTeamIdentifier() override { return team; }
  // Answers empty instead of throwing, so code that merely asks for entitlements can carry on.
  vorne::Dictionary getEntitlements() override { return {}; }
  std::optional<std::int64_t> getPlatformIdentifier() override { return std::nullopt; }
  std::shared_ptr<VDPluginFileProtocol> getMainExecutable() override {
    if (!mainExecutable) throw std::runtime_error("no main executable");
    return mainExecutable;
  }
  bool isSigned() override { return cdhash.has_value(); }
  // Stays absent even when secureDate is set, so a test can tell which of the two dates the code
  // used.
  std::optional<vorne::Date> getSigningDate() override { return std::nullopt; }
  std::optional<vorne::Date> getSecureSigningDate() override { return secureDate; }
  std::optional<std::string> getSigningIdentifier() override { return std::nullopt; }
  bool isNotarized() override { return false; }
  bool satisfiesRequirement(const std::string&) override { return false; }
  bool isOrvelSigned() override { return false; }
  bool isAdHocSigned() override { return false; }
  bool isRevoked() override { return false; }
};

// Signatures by path and by pid; nothing for anything else.
class ScriptedSignatureAPI : public ValdrinPluginCodeSignatureAPIProtocol {
 public:
  // The key must equal the string getPath() returns; nothing here normalises either side.
  std::map<std::string, std::shared_ptr<VDCodeSignatureProtocol>> byPath;
  std::map<std::int32_t, std::shared_ptr<VDCodeSignatureProtocol>> byPid;

  std::shared_ptr<VDCodeSignatureProtocol> getSignature(const std::shared_ptr<VDPluginPathProtocol>& path) override {
    // find() instead of operator[], so a missed lookup does not leave a null entry in the map.
    const auto found = byPath.find(path->getPath());
    return found == byPath.end() ? nullptr : found->second;
  }
  std::shared_ptr<VDCodeSignatureProtocol> getSignature(const std::shared_ptr<VDProcessProtocol>& process) override {
    const auto found = byPid.find(process->getPid());
    return found == byPid.end() ? nullptr : found->second;
  }
  std::vector<std::shared_ptr<VDCodeSignatureProtocol>> getOpaqueSignatures(
      const std::shared_ptr<VDPluginPathProtocol>&) override {
    return {};
  }
};

// The real hub with the scripted code-signature API in place of its own.
class ScriptedHub : public VDAPIHelpers {
 public:
  // Code holding this hub as a VDAPIHelpersProtocol reaches this override once construction is
  // done. While the base constructor runs, the base's own version still answers and signatures
  // does not exist yet.
  std::shared_ptr<ValdrinPluginCodeSignatureAPIProtocol> codeSignature() const override { return signatures; }
  // Kept as the concrete type so that tests can fill byPath and byPid directly.
  std::shared_ptr<ScriptedSignatureAPI> signatures = std::make_shared<ScriptedSignatureAPI>();
};

// One record serves both kinds; action, success and result carry meaning only when kind is
// "remediated".
struct Notification {
  std::string kind;  // "detected" or "remediated"
  std::string signatureVersion, malwareIdentifier, incidentIdentifier;
  std::string action;
  bool success = false;
  std::string result;
  std::string path;
};

// Appends in call order and takes no lock, so calls must not overlap each other or a read of list.
class RecordedNotifications : public VDMalwareNotifications {
 public:
  void detected(const std::string& version, const std::string& malware, const std::string& incident,
                const std::string& path) override {
    // The false here only fills the field: check kind before reading success as a failed
    // remediation.
    list.push_back({"detected", version, malware, incident, "", false, "", path});
  }
  void remediated(const std::string& version, const std::string& malware, const std::string& incident,
                  const std::string& action, bool success, const std::string& result,
                  const std::string& path) override {
    list.push_back({"remediated", version, malware, incident, action, success, result, path});
  }
  std::vector<Notification> list;
};

// The sink and both logs captured, notifications recorded, the Vorne version
// current unless a test sets another (and restored afterwards).
class EventTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so notifications_ already points to the
  // recorder.
  EventTest() { setMalwareNotificationsForTesting(notifications_); }
  ~EventTest() override {
    // Undoes the constructor's installation, so that later tests in the same process do not report
    // into this test's recorder.
    setMalwareNotificationsForTesting(nullptr);
    files::setVorneVersionForTesting(std::nullopt);
  }

  std::vector<vorne::json::Json> sent() const { return sink_.events(); }
  std::vector<std::string> sentNames() const {
    std::vector<std::string> names;
    for (const auto& event : sent()) names.push_back(event["name"].get<std::string>());
    return names;
  }
  // "key:type" of every payload entry, sorted by key.
  static std::vector<std::string> keyTypes(const vorne::json::Json& event) {
    std::vector<std::string> found;
    // Reads the event's "types" object, not its payload: a key "path" with type "string" becomes
    // "path:string".
    for (const auto& [key, type] : event["types"].items()) found.push_back(key + ":" + type.get<std::string>());
    return found;
  }
  std::vector<std::string> jsonLines() const {
    return log_.messages({.includePrivate = true, .category = "VDEvent.structured"});
  }
  std::vector<vorne::log::Entry> eventLogEntries() const {
    return log_.entries({.includePrivate = true, .category = "VDEvent"});
  }

  // Must be declared before sink_, which is built from it; destruction runs in reverse, so the log
  // also outlives the sink.
  vorne::log::testing::CapturedLog log_;
  CapturedAnalytics sink_{log_};
  ScriptedHub hub_;
  std::shared_ptr<RecordedNotifications> notifications_ = std::make_shared<RecordedNotifications>();
};

}  // namespace valdrin::testing
