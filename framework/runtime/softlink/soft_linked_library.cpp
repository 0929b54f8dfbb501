/*
 * Loads a library from a list of candidate paths on first use and looks names up in it, each step
 * once. A symbol asks its library for the handle, so the first lookup also causes the load. The
 * caller's place in the source is passed down, so a failure report names the code that asked. A
 * failed load or lookup aborts, so a returned handle or address is never null.
 */
#include "framework/runtime/softlink/soft_linked_library.h"

#include <dlfcn.h>

#include "framework/runtime/logger/logger.h"
#include "framework/runtime/softlink/trusted_location.h"

// The C library's assertion handler: prints the report and aborts. Declared
// here because <assert.h> hides it in builds without assertions.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) noexcept;

namespace valdrin::softlink {
namespace {

VDLogger& softLinkLogger() {
  static VDLogger logger("SoftLinking");
  return logger;
}

// The loader resolves lazily and keeps the library's names to itself, so
// that what it exports never replaces a name of the process.
constexpr int kOpenFlags = RTLD_LAZY | RTLD_LOCAL;

}  // namespace

void reportSoftLinkFailure(const std::string& description, const std::string& function,
                           const CallSite& where) {
  softLinkLogger().emit(function + " (" + where.file_name() + ":" + std::to_string(where.line()) + "): " + description,
                        VDLogLevel::Fault, true);
  __assert_fail(description.c_str(), where.file_name(), where.line(), function.c_str());
}

SoftLinkedLibrary::SoftLinkedLibrary(std::string loaderName, std::vector<LibraryCandidate> candidates)
    : loaderName_(std::move(loaderName)), candidates_(std::move(candidates)) {}

void* SoftLinkedLibrary::handle(CallSite caller) {
  // Other threads that ask meanwhile wait here until the load is done, so handle_ can be read
  // without a lock.
  std::call_once(once_, [&] { load(caller); });
  return handle_;
}

// Takes the first candidate that opens. The first pass is silent, so a missing first choice leaves
// no log line when a later one loads.
void SoftLinkedLibrary::load(const CallSite& caller) {
  void* found = nullptr;
  for (const LibraryCandidate& candidate : candidates_) {
    // Checked before dlopen(), because opening a library already runs its initialisers.
    if (candidate.onlyFromTrustedLocation && !isTrustedLocation(candidate.path)) continue;
    if ((found = ::dlopen(candidate.path.c_str(), kOpenFlags))) break;
  }
  if (!found) {
    // Once more, this time saying in the system log why each candidate failed.
    for (const LibraryCandidate& candidate : candidates_) {
      std::string why;
      if (candidate.onlyFromTrustedLocation && !isTrustedLocation(candidate.path, &why)) {
        softLinkLogger().info("refused to load " + candidate.path + ": " + why, false);
        continue;
      }
      // A candidate that opens only on this second pass is still used, and no failure is reported.
      if ((found = ::dlopen(candidate.path.c_str(), kOpenFlags))) break;
      const char* error = ::dlerror();
      softLinkLogger().info(error ? error : candidate.path + ": cannot be loaded", false);
    }
  }
  handle_ = found;
  // Set after handle_, for isLoaded(), which reads it outside the once_flag.
  loaded_.store(found != nullptr, std::memory_order_release);
  if (!found) reportSoftLinkFailure(kLoadFailureMessage, loaderName_, caller);
}

SoftLinkedSymbol::SoftLinkedSymbol(SoftLinkedLibrary& library, std::string name, Kind kind)
    : library_(library), name_(std::move(name)), kind_(kind) {}

void* SoftLinkedSymbol::address(CallSite caller) {
  std::call_once(once_, [&] {
    void* handle = library_.handle(caller);
    ::dlerror();
    // The dlerror() call before this drops any older error, so the text read below belongs to this
    // lookup.
    void* found = ::dlsym(handle, name_.c_str());
    if (!found) {
      const char* error = ::dlerror();
      reportSoftLinkFailure(kind_ == Kind::Class ? "Unable to find class " + name_
                                                 : std::string(error ? error : "undefined symbol: " + name_),
                            caller.function_name(), caller);
    }
    address_ = found;
  });
  return address_;
}

}  // namespace valdrin::softlink
