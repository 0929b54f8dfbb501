// ValdrinPluginService: started by the service manager, listens on its Qrel
// name and runs the bundle's plugins for the scheduler's scan requests until
// SIGTERM (or a plugin that found this service untrustworthy) ends it. It runs
// twice: as root's daemon in the system namespace, for the machine's
// scheduler, and as the console user's agent in that user's own namespace,
// where the user's scheduler and the plugins it runs (as that user) look
// first.

#include <signal.h>
#include <unistd.h>

#include <memory>

#include "common/dispatch_protocol.h"
#include "platform/qrel/listener.h"
#include "service/program/connection_policy.h"
#include "service/program/service_entry.h"

int main() {
  // An ignored SIGCHLD survives exec: inherited like that, the kernel would
  // reap every plugin before its exit code could be read.
  ::signal(SIGCHLD, SIG_DFL);

  const auto delegate = std::make_shared<valdrin::service::ValdrinPluginDispatchDelegate>();
  const auto scope = ::geteuid() == 0 ? vorne::qrel::NamespaceScope::System : vorne::qrel::NamespaceScope::User;
  const auto listener =
      vorne::qrel::Listener::forService(valdrin::kPluginServiceName, vorne::qrel::Configuration::machine(), scope);
  listener->setDelegate(delegate);
  valdrin::service::runPluginService(delegate, listener);
}
