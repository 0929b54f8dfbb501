#pragma once
// The life of the program ValdrinPluginService once its delegate and its
// listener exist: the start-up lines, listening, and the main run loop.

#include <memory>

#include "platform/qrel/listener.h"
#include "service/program/connection_policy.h"

namespace valdrin::service {

// Logs the start-up lines, resumes the listener and runs the main run loop.
// Never returns: should the loop ever return, it logs "Runloop finished" and
// aborts; a listener that cannot listen ends the process with a failure.
[[noreturn]] void runPluginService(const std::shared_ptr<ValdrinPluginDispatchDelegate>& delegate,
                                   const std::shared_ptr<vorne::qrel::Listener>& listener);

}  // namespace valdrin::service
