#pragma once
// The errors of the file API.

#include <cstdint>
#include <string>

#include "common/error.h"

namespace valdrin {

// The file API's own error; every case carries a message.
class VDPluginFileError : public Error {
 public:
  // Declaration order is the order of the codes.
  enum Case { noSuchPath, notAFile, notADirectory, notABundle, noExtendedAttribute, APIError, DeleteFailed };

  static constexpr const char* kDomain = "com.orvel.ValdrinFramework.FileAPI";

  VDPluginFileError(Case errorCase, const std::string& message)
      : Error(kDomain, errorCase, message), case_(errorCase) {}

  Case errorCase() const { return case_; }
  std::string message() const { return text(); }

 private:
  Case case_;
};

// ValdrinPluginAPIPath.APIError: cases without payloads, described by fixed texts.
class VDPathAPIError : public Error {
 public:
  enum Case { NotARegularFile, NotASymbolicLink, NotADirectory, SymbolicLinkIsCyclic, URLResourceValueAcquire, NotABundle };

  static constexpr const char* kDomain = "ValdrinFramework.ValdrinPluginAPIPath.APIError";

  explicit VDPathAPIError(Case errorCase);
  static std::string describe(Case errorCase);
  Case errorCase() const { return case_; }

 private:
  Case case_;
};

// A failed system call on the file system, as the platform reports it: the
// POSIX error domain, errno as code, and the call with the system's text.
// It never names the path: callers put the sanitised path in their messages.
class VDPlatformFileError : public Error {
 public:
  static constexpr const char* kDomain = "NSPOSIXErrorDomain";

  VDPlatformFileError(int errorNumber, const std::string& operation);
  int errorNumber() const { return static_cast<int>(code()); }
};

}  // namespace valdrin
