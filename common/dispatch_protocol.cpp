/*
 * Describes the plugin-dispatch protocol to the Qrel layer as a table with one entry for each
 * method, giving its selector, its argument types and the types its reply carries.
 */
#include "common/dispatch_protocol.h"

#include <vector>

namespace valdrin {

std::shared_ptr<const vorne::qrel::Interface> valdrinPluginDispatchInterface() {
  using T = vorne::qrel::ArgumentType;
  using vorne::qrel::Method;
  // Built once, even when several threads make the first call together, and shared by all callers.
  // The cancellation registration has no reply types because its callable is an ordinary argument.
  static const auto interface = std::make_shared<const vorne::qrel::Interface>(
      "ValdrinPluginDispatchProtocol",
      std::vector<Method>{
          {dispatch_selector::kRunAllScanners, {T::unsignedInteger()}, std::vector<T>{T::dictionary()}},
          {dispatch_selector::kRunAllScannersForEvent,
           {T::unsignedInteger(), T::unsignedInteger()},
           std::vector<T>{T::dictionary()}},
          {dispatch_selector::kRegisterRunningPlugin, {T::uuid()}, std::vector<T>{T::dictionary().orNone()}},
          {dispatch_selector::kRegisterCancellationHandler, {T::uuid(), T::callable({T::string()})}, std::nullopt},
          {dispatch_selector::kCheckIn, {}, std::vector<T>{T::string()}},
      });
  return interface;
}

}  // namespace valdrin
