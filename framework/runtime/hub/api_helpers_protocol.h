#pragma once
// The hub: the one object through which a plugin reaches every API family,
// the dispatch service and the state of its run. Plugins and the remediation
// language depend on this protocol only; the process's hub is VDAPI().

#include <memory>
#include <optional>

#include "common/dispatch_protocol.h"
#include "framework/runtime/hub/verifiable_connection.h"
#include "platform/values/uuid.h"

namespace valdrin {

class ValdrinPluginProtocol;
class ValdrinPluginCodeSignatureAPIProtocol;
class ValdrinPluginAPIPath;
class ValdrinPluginAPIYaraProtocol;
class ValdrinPluginProcessAPIProtocol;
class ValdrinPluginAPIEventsProtocol;
// Families whose APIs are built by later work: until each is installed in
// the hub its member is null.
class ValdrinPluginAPINetworkSettingsProtocol;
class ValdrinPluginServioAPIProtocol;
class VDOstrevaneProtocol;
class VDEventDatabaseAPIProtocol;
class ValdrinPluginKeychainAPIProtocol;
class ValdrinConfigProfilesAPIProtocol;
class VDAlertGUIProtocol;
class VDProcessMemoryAPI;

class VDAPIHelpersProtocol {
 public:
  virtual ~VDAPIHelpersProtocol() = default;

  // The running plugin, held weakly.
  virtual std::shared_ptr<ValdrinPluginProtocol> plugin() const = 0;
  virtual void setPlugin(std::weak_ptr<ValdrinPluginProtocol> plugin) = 0;
  virtual std::optional<vorne::UUID> pipeline() const = 0;
  virtual void setPipeline(std::optional<vorne::UUID> pipeline) = 0;
  // The connection to the dispatch service and its remote proxy. The
  // connection reaches the service on its first message, never before.
  virtual std::shared_ptr<VerifiableQrelConnectionProtocol> connection() = 0;
  virtual std::shared_ptr<ValdrinPluginDispatchProtocol> pluginService() = 0;
  virtual std::shared_ptr<ValdrinPluginCodeSignatureAPIProtocol> codeSignature() const = 0;
  virtual std::shared_ptr<ValdrinPluginAPIPath> file() const = 0;
  virtual std::shared_ptr<ValdrinPluginAPIYaraProtocol> yara() const = 0;
  virtual std::shared_ptr<ValdrinPluginProcessAPIProtocol> process() const = 0;
  virtual std::shared_ptr<ValdrinPluginAPIEventsProtocol> event() const = 0;
  virtual std::shared_ptr<ValdrinPluginAPINetworkSettingsProtocol> networkSettings() const = 0;
  virtual std::shared_ptr<ValdrinPluginServioAPIProtocol> servio() const = 0;
  virtual std::shared_ptr<VDOstrevaneProtocol> ostrevane() const = 0;
  virtual std::shared_ptr<VDEventDatabaseAPIProtocol> behavioralEvents() = 0;
  virtual std::shared_ptr<ValdrinPluginKeychainAPIProtocol> keychain() const = 0;
  virtual std::shared_ptr<ValdrinConfigProfilesAPIProtocol> configProfiles() const = 0;
  virtual std::shared_ptr<VDAlertGUIProtocol> alertGUI() = 0;
  virtual std::shared_ptr<VDProcessMemoryAPI> memory() const = 0;
  // The effective user id is 0, read on every call.
  virtual bool isRoot() const = 0;
};

// The process's hub: made on first use, once, and never destroyed.
VDAPIHelpersProtocol& VDAPI();

}  // namespace valdrin
