#pragma once
// One library loaded by path on first use, and the names looked up in it.
// Loading and each lookup run once per object, whatever the number of
// threads that ask at the same time; a failure is fatal.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/call_site.h"

namespace valdrin::softlink {

struct LibraryCandidate {
  std::string path;
  // Loaded only from a location that only root can write (isTrustedLocation).
  bool onlyFromTrustedLocation = false;
};

// Kept while no candidate loads; the two blanks after the first full stop belong to it.
inline constexpr const char* kLoadFailureMessage =
    "Softlinking client failed to load dependency.  Check system log for errors.";

class SoftLinkedLibrary {
 public:
  // `loaderName` names the library's loader in a failure report.
  SoftLinkedLibrary(std::string loaderName, std::vector<LibraryCandidate> candidates);
  SoftLinkedLibrary(const SoftLinkedLibrary&) = delete;
  SoftLinkedLibrary& operator=(const SoftLinkedLibrary&) = delete;

  // The library's handle, loaded on the first call. Ends the process when no
  // candidate can be loaded.
  void* handle(CallSite caller = CallSite::current());

  // Whether a load has happened (for the version gate's tests).
  bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }

 private:
  void load(const CallSite& caller);

  std::string loaderName_;
  std::vector<LibraryCandidate> candidates_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::atomic<bool> loaded_{false};
};

// A function or class record of a soft-linked library, looked up by name on
// first use. The address stays valid for the process: the library is never closed.
class SoftLinkedSymbol {
 public:
  enum class Kind { Function, Class };

  SoftLinkedSymbol(SoftLinkedLibrary& library, std::string name, Kind kind);
  SoftLinkedSymbol(const SoftLinkedSymbol&) = delete;
  SoftLinkedSymbol& operator=(const SoftLinkedSymbol&) = delete;

  // Ends the process when the library lacks the name: a function is reported
  // with the dynamic loader's error text, a class with "Unable to find class <name>".
  void* address(CallSite caller = CallSite::current());

 private:
  SoftLinkedLibrary& library_;
  std::string name_;
  Kind kind_;
  std::once_flag once_;
  void* address_ = nullptr;
};

// Reports a soft-link failure through the platform's assertion handler
// (the failing loader or stub function, the source file and line, the
// description) after logging it as a fault; does not return.
[[noreturn]] void reportSoftLinkFailure(const std::string& description, const std::string& function,
                                        const CallSite& where);

}  // namespace valdrin::softlink
