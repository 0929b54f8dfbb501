/*
 * Keeps the code and text of each thread's latest outcome, which fail and succeed overwrite
 * together so that the two always match.
 */
#include "platform/netprefs/status.h"

#include <cerrno>
#include <utility>

namespace vorne::netprefs {
namespace {

struct LastError {
  int code = kStatusOK;
  std::string text = "Success";
};

LastError& lastError() {
  // Thread-local, so an operation on another thread cannot replace the error this one is about to
  // read.
  thread_local LastError error;
  return error;
}

}  // namespace

int lastErrorCode() { return lastError().code; }
std::string lastErrorText() { return lastError().text; }

namespace detail {

bool fail(int code, std::string text) {
  lastError() = LastError{code, std::move(text)};
  return false;
}

void succeed() { lastError() = LastError{}; }

int codeForErrno(int errorNumber) {
  switch (errorNumber) {
    case EACCES:
    case EPERM:
    case EROFS: return kStatusAccessError;
    default: return kStatusFailed;
  }
}

}  // namespace detail
}  // namespace vorne::netprefs
