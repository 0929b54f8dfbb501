#pragma once
// The hub behind VDAPI().

#include <memory>
#include <mutex>
#include <optional>

#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/logger/logger.h"
#include "platform/qrel/configuration.h"

namespace valdrin {

class VDAPIHelpers : public VDAPIHelpersProtocol {
 public:
  // Makes every member; the connection is made on first use, with the
  // machine's service names and code-signing service (tests pass their own).
  VDAPIHelpers();
  explicit VDAPIHelpers(vorne::qrel::Configuration configuration);
  // Hangs up the connection, when one was made.
  ~VDAPIHelpers() override;

  VDAPIHelpers(const VDAPIHelpers&) = delete;
  VDAPIHelpers& operator=(const VDAPIHelpers&) = delete;

  std::shared_ptr<ValdrinPluginProtocol> plugin() const override;
  void setPlugin(std::weak_ptr<ValdrinPluginProtocol> plugin) override;
  std::optional<vorne::UUID> pipeline() const override;
  void setPipeline(std::optional<vorne::UUID> pipeline) override;
  std::shared_ptr<VerifiableQrelConnectionProtocol> connection() override;
  std::shared_ptr<ValdrinPluginDispatchProtocol> pluginService() override;
  std::shared_ptr<ValdrinPluginCodeSignatureAPIProtocol> codeSignature() const override { return codeSignature_; }
  std::shared_ptr<ValdrinPluginAPIPath> file() const override { return file_; }
  std::shared_ptr<ValdrinPluginAPIYaraProtocol> yara() const override { return yara_; }
  std::shared_ptr<ValdrinPluginProcessAPIProtocol> process() const override { return process_; }
  std::shared_ptr<ValdrinPluginAPIEventsProtocol> event() const override { return event_; }
  std::shared_ptr<ValdrinPluginAPINetworkSettingsProtocol> networkSettings() const override { return networkSettings_; }
  std::shared_ptr<ValdrinPluginServioAPIProtocol> servio() const override { return servio_; }
  std::shared_ptr<VDOstrevaneProtocol> ostrevane() const override { return ostrevane_; }
  // Tried once, on first read; the outcome, absent included, is kept.
  std::shared_ptr<VDEventDatabaseAPIProtocol> behavioralEvents() override;
  std::shared_ptr<ValdrinPluginKeychainAPIProtocol> keychain() const override { return keychain_; }
  std::shared_ptr<ValdrinConfigProfilesAPIProtocol> configProfiles() const override { return configProfiles_; }
  std::shared_ptr<VDAlertGUIProtocol> alertGUI() override;
  std::shared_ptr<VDProcessMemoryAPI> memory() const override { return memory_; }
  bool isRoot() const override;

  // Whether the connection has been made (tests).
  bool hasConnection() const;

 private:
  void makeConnection();

  VDLogger logger_{"VDAPIHelpers"};
  const vorne::qrel::Configuration configuration_;
  std::shared_ptr<ValdrinPluginCodeSignatureAPIProtocol> codeSignature_;
  std::shared_ptr<ValdrinPluginAPIPath> file_;
  std::shared_ptr<ValdrinPluginAPIYaraProtocol> yara_;
  std::shared_ptr<ValdrinPluginProcessAPIProtocol> process_;
  std::shared_ptr<ValdrinPluginAPIEventsProtocol> event_;
  std::shared_ptr<ValdrinPluginKeychainAPIProtocol> keychain_;
  std::shared_ptr<ValdrinConfigProfilesAPIProtocol> configProfiles_;
  std::shared_ptr<ValdrinPluginAPINetworkSettingsProtocol> networkSettings_;
  std::shared_ptr<ValdrinPluginServioAPIProtocol> servio_;
  std::shared_ptr<VDProcessMemoryAPI> memory_;
  std::shared_ptr<VDOstrevaneProtocol> ostrevane_;

  mutable std::mutex mutex_;
  std::weak_ptr<ValdrinPluginProtocol> plugin_;
  std::optional<vorne::UUID> pipeline_;
  std::once_flag connectionMade_;
  std::shared_ptr<VDQrelServiceConnection> connection_;
  std::shared_ptr<ValdrinPluginDispatchProtocol> pluginService_;
  std::once_flag alertMade_;
  std::shared_ptr<VDAlertGUIProtocol> alert_;
  std::once_flag behavioralEventsTried_;
  std::shared_ptr<VDEventDatabaseAPIProtocol> behavioralEvents_;
};

// Installs the process-wide links of the framework's lower layers (entries
// to the code-signature, path and process APIs; the signature API and the
// process API to entries) to the hub's members. VDAPI() does this once; the
// hub is the one place that installs them.
void installFrameworkLinks(VDAPIHelpersProtocol& hub);

}  // namespace valdrin
