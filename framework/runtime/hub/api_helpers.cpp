/*
 * The constructor builds most API objects at once, while the service connection, the alert and the
 * event database wait for their first use, each behind its own once flag. connection() and
 * pluginService() share one flag, so whichever is called first makes both. The mutex guards the
 * plugin, the pipeline and the storing of the connection, which hasConnection() and the destructor
 * read without going through the flag. VDAPI() holds the process-wide hub and installs the lower
 * layers' links before handing it out.
 */
#include "framework/runtime/hub/api_helpers.h"

#include <unistd.h>

#include "common/dispatch_protocol_client.h"
#include "framework/files/path/path_api.h"
#include "framework/files/yara/yara_api.h"
#include "framework/runtime/alert/alert_window.h"
#include "framework/runtime/behavior/event_database_api.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/runtime/hub/process_end.h"
#include "framework/system/codesign/code_signature_api.h"
#include "framework/system/keychain/keychain_api.h"
#include "framework/system/profiles/config_profiles_api.h"
#include "framework/system/network/network_settings_api.h"
#include "framework/system/memory/process_memory_api.h"
#include "framework/system/ostrevane/ostrevane.h"
#include "framework/system/process/process_api.h"
#include "framework/system/servio/servio_api.h"

namespace valdrin {

VDAPIHelpers::VDAPIHelpers() : VDAPIHelpers(vorne::qrel::Configuration::machine()) {}

// Members are initialised in the order the class declares them, not the order listed here: file_
// and process_ must stay declared before servio_ and ostrevane_, which receive them. event_ and
// configProfiles_ get a reference to an unfinished hub, so their constructors must not call into
// it; later members, mutex_ included, do not exist yet.
VDAPIHelpers::VDAPIHelpers(vorne::qrel::Configuration configuration)
    : configuration_(std::move(configuration)),
      codeSignature_(std::make_shared<ValdrinPluginCodeSignatureAPI>()),
      file_(std::make_shared<ValdrinPluginAPIPath>()),
      yara_(std::make_shared<ValdrinPluginAPIYara>()),
      process_(std::make_shared<ValdrinPluginProcessAPI>()),
      event_(std::make_shared<ValdrinPluginAPIEvents>(*this)),
      keychain_(std::make_shared<ValdrinPluginKeychainAPI>()),
      configProfiles_(std::make_shared<ValdrinConfigurationProfiles>(*this)),
      networkSettings_(std::make_shared<ValdrinPluginAPINetworSettingsAPI>()),
      servio_(std::make_shared<ValdrinPluginServioAPI>(file_, process_)),
      memory_(std::make_shared<VDProcessMemoryAPI>()),
      ostrevane_(std::make_shared<VDOstrevane>(file_)) {}

// Copies the pointer under the lock and hangs up after releasing it, so mutex_ is not held during
// the call. The pointer is null when no connection was ever made.
VDAPIHelpers::~VDAPIHelpers() {
  std::shared_ptr<VDQrelServiceConnection> connection;
  {
    std::lock_guard lock(mutex_);
    connection = connection_;
  }
  if (connection) connection->hangup();
}

std::shared_ptr<ValdrinPluginProtocol> VDAPIHelpers::plugin() const {
  std::lock_guard lock(mutex_);
  // Gives null both when no plugin was set and when the plugin has since been destroyed.
  return plugin_.lock();
}

void VDAPIHelpers::setPlugin(std::weak_ptr<ValdrinPluginProtocol> plugin) {
  std::lock_guard lock(mutex_);
  plugin_ = std::move(plugin);
}

std::optional<vorne::UUID> VDAPIHelpers::pipeline() const {
  std::lock_guard lock(mutex_);
  return pipeline_;
}

void VDAPIHelpers::setPipeline(std::optional<vorne::UUID> pipeline) {
  std::lock_guard lock(mutex_);
  pipeline_ = pipeline;
}

bool VDAPIHelpers::isRoot() const { return ::geteuid() == 0; }

std::shared_ptr<VerifiableQrelConnectionProtocol> VDAPIHelpers::connection() {
  // If makeConnection() throws, the flag stays unset and the next call tries again. The read below
  // needs no lock, because call_once makes the finished write visible to every caller that returns
  // from it.
  std::call_once(connectionMade_, [this] { makeConnection(); });
  return connection_;
}

std::shared_ptr<ValdrinPluginDispatchProtocol> VDAPIHelpers::pluginService() {
  std::call_once(connectionMade_, [this] { makeConnection(); });
  return pluginService_;
}

// Made on first use: most plugins never show an alert.
std::shared_ptr<VDAlertGUIProtocol> VDAPIHelpers::alertGUI() {
  std::call_once(alertMade_, [this] { alert_ = std::make_shared<VDAlertWindow>("Alert", "Alert"); });
  return alert_;
}

std::shared_ptr<VDEventDatabaseAPIProtocol> VDAPIHelpers::behavioralEvents() {
  std::call_once(behavioralEventsTried_, [this] { behavioralEvents_ = VDEventDatabaseAPI::make(*this); });
  return behavioralEvents_;
}

bool VDAPIHelpers::hasConnection() const {
  // Leaves the once flag alone, so asking never makes the connection.
  std::lock_guard lock(mutex_);
  return connection_ != nullptr;
}

// Made on first use rather than with the hub: a host that loads the
// framework without running a plugin never opens anything. The handlers end
// the process only during a plugin run; inside such a host they never do.
void VDAPIHelpers::makeConnection() {
  keepOtherProcessesOutBeforeConnecting();
  auto connection = vorne::qrel::Connection::toService(
      kPluginServiceName, isRoot() ? vorne::qrel::Connection::kPrivileged : 0, configuration_);
  connection->setRemoteInterface(valdrinPluginDispatchInterface());
  // Shared by the error handler below and the VDQrelServiceConnection stored at the end, so it
  // stays alive for whichever lasts longer.
  auto hungUp = std::make_shared<std::atomic<bool>>(false);
  // Captures a copy of the logger instead of this, so the handler does not depend on the hub still
  // existing.
  connection->setInterruptionHandler([logger = logger_]() mutable {
    logger.critical("Qrel connection to com.orvel.ValdrinFramework.PluginService interrupted.", false);
    // The order matters: claimProcessEnd() never returns to a second caller, so a process that is
    // no plugin must stop at the first test. In a plugin, a thread that loses the claim waits
    // there while the other ends the process.
    if (isRunningAsPlugin() && claimProcessEnd()) endProcessNow(27);
  });
  // Messages still waiting when this process hangs up fail too; that is no
  // lost service.
  auto proxy = connection->remoteProxy([hungUp](const vorne::qrel::ConnectionError&) {
    // hungUp is read first, so a failure after a deliberate hang-up neither claims the end nor
    // exits with 27.
    if (!hungUp->load() && isRunningAsPlugin() && claimProcessEnd()) endProcessNow(27);
  });
  // Comes after the interface and handlers are set, so that none of them is missing once the
  // connection is active.
  connection->resume();
  logger_.trace("Connected to: " + std::to_string(connection->processIdentifier()) +
                " - Qrel Connection: " + connection->description());
  // Taken only to publish the finished objects; the set-up above runs without the lock.
  std::lock_guard lock(mutex_);
  connection_ = std::make_shared<VDQrelServiceConnection>(connection, std::move(hungUp));
  pluginService_ = std::make_shared<ValdrinPluginDispatchRemote>(std::move(proxy));
}

VDAPIHelpersProtocol& VDAPI() {
  // Never destroyed: the connection's threads may use it until the process ends.
  static VDAPIHelpers* const hub = [] {
    auto* made = new VDAPIHelpers();
    // Runs inside the static's initialiser, so no caller sees the hub without its links. It gets
    // the hub as an argument because calling VDAPI() from here would re-enter that initialisation,
    // which is undefined behaviour.
    installFrameworkLinks(*made);
    return made;
  }();
  return *hub;
}

}  // namespace valdrin
