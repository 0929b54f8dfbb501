#pragma once
// Status codes of the network-preferences store and the last one an operation
// of this thread set, with its text. Every operation sets it, success too.

#include <string>

namespace vorne::netprefs {

inline constexpr int kStatusOK = 0;
inline constexpr int kStatusFailed = 1001;           // any other failure of the system
inline constexpr int kStatusInvalidArgument = 1002;  // a malformed value or a name that is not one
inline constexpr int kStatusAccessError = 1003;      // no permission to read or write the store
inline constexpr int kStatusLocked = 1006;           // this handle already holds the lock
inline constexpr int kStatusNeedLock = 1007;         // the operation needs the lock this handle lacks
inline constexpr int kStatusBusy = 3004;             // another handle or process holds the lock
inline constexpr int kStatusStale = 3005;            // the store changed since this handle read it
inline constexpr int kStatusCorrupt = 3006;          // the store file is not a store

int lastErrorCode();
std::string lastErrorText();

namespace detail {
// Records an outcome for lastErrorCode()/lastErrorText(); returns false, so
// that `return fail(...)` ends a failing operation.
bool fail(int code, std::string text);
void succeed();
// 1003 for EACCES, EPERM and EROFS, 1001 for anything else.
int codeForErrno(int errorNumber);
}  // namespace detail

}  // namespace vorne::netprefs
