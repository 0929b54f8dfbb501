// ValdrinPluginService: started by the service manager, listens on its Qrel
// name and runs the bundle's plugins for the scheduler's scan requests until
// SIGTERM (or a plugin that found this service untrustworthy) ends it.

#include <signal.h>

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
  const auto listener = vorne::qrel::Listener::forService(valdrin::kPluginServiceName);
  listener->setDelegate(delegate);
  valdrin::service::runPluginService(delegate, listener);
}
