#include "framework/runtime/utilities/crash_log.h"

#include <mutex>

#include "platform/crashreporter/crash_reporter.h"

namespace valdrin {
namespace {

struct Annotation {
  std::mutex lock;
  std::string text;
};

// Never destroyed: a thread may still annotate while the process exits.
Annotation& annotation() {
  static Annotation* const shared = new Annotation;
  return *shared;
}

}  // namespace

void appendCrashLogMessage(const std::string& message) {
  Annotation& state = annotation();
  std::lock_guard guard(state.lock);
  state.text += '\n';
  state.text += message;
  CrashReporter_SetMessage(state.text.c_str());
}

}  // namespace valdrin
