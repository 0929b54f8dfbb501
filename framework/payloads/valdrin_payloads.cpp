/*
 * Turns the bytes of a C call into an event dictionary, hands it to the payloads provider and
 * passes the outcome to the caller's reply. Bytes that cannot be read and a top value of another
 * kind are logged and answered here, before the provider is reached. Exceptions from the other
 * steps meet in the outer catch, where the replied flag decides whether an answer is still owed.
 */
#include "framework/payloads/valdrin_payloads.h"

#include <cstdint>
#include <mutex>
#include <span>

#include "framework/runtime/behavior/payloads_provider.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/logger/logger.h"
#include "platform/values/plist_io.h"

namespace {

void replyFailure(ValdrinPayloadsReply reply, void* context) {
  if (reply != nullptr) reply(context, valdrin::kValdrinErrorDomain, -1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void valdrinPayloadsSubmitEvent(const void* propertyList,
                                                                                 size_t length,
                                                                                 ValdrinPayloadsReply reply,
                                                                                 void* context) {
  // Nothing may escape into the host: every failure becomes the error reply.
  bool replied = false;
  try {
    // Making the hub installs the framework's links; this use also links the
    // hub into the library, and with it the sending of an event marked for
    // immediate reporting. It opens no connection.
    static std::once_flag hubMade;
    // If making the hub throws, the flag stays unset, so this submission fails and the next one
    // tries again.
    std::call_once(hubMade, [] { (void)valdrin::VDAPI(); });
    vorne::Value event;
    try {
      if (propertyList == nullptr) throw vorne::PropertyListError("no property list");
      event = vorne::readPropertyList(std::span(static_cast<const std::uint8_t*>(propertyList), length));
    } catch (const vorne::PropertyListError& error) {
      valdrinGetBehaviorLog()->write(vorne::log::Type::Error,
                                     std::string("Submission is no property list: ") + error.what());
      replyFailure(reply, context);
      return;
    }
    const vorne::Dictionary* dictionary = event.asDictionary();
    if (dictionary == nullptr) {
      valdrinGetBehaviorLog()->write(vorne::log::Type::Error, "Submission is no dictionary");
      replyFailure(reply, context);
      return;
    }
    // The callback holds references to this call's locals, so it has to run before the function
    // returns.
    valdrin::ValdrinPayloadsProvider().submitEvent(*dictionary, [&](const std::optional<valdrin::Error>& error) {
      // Set before reply is called: if reply itself throws, the outer catch must not answer a
      // second time.
      replied = true;
      if (reply == nullptr) return;
      if (error) {
        reply(context, valdrin::kValdrinErrorDomain, static_cast<long>(error->code()));
      } else {
        reply(context, nullptr, 0);
      }
    });
  } catch (const std::exception& error) {
    valdrinGetBehaviorLog()->write(vorne::log::Type::Error, std::string("Submission failed: ") + error.what());
    if (!replied) replyFailure(reply, context);
  }
}
