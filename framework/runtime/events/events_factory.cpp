#include "framework/runtime/events/events_factory.h"

namespace valdrin {

std::shared_ptr<KorvathPluginCompletionEventProtocol> ValdrinPluginAPIEvents::getCompletionEvent() {
  return std::make_shared<KorvathPluginCompletionEvent>(hub_);
}

}  // namespace valdrin
