#pragma once
// The signature checks of plugin files, with a memory of the files that
// passed. Every scan searches the bundle and every launch checks the file
// again; a full check reads and hashes the whole file and verifies its chain,
// so an unchanged file that passed is not checked in full again. A verdict is
// remembered per open file: its device, inode, size, modification and change
// times, together with the state of the trust store and the revocation list
// it was reached under. A file that changed in any way, a replaced file, and
// any change of the trust settings lead to a full check, as does a file or
// trust setting that changed so recently that a further change in the same
// clock tick would not show in its times. The service checks its plugins
// with it, and the removal engine the files it asks about.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/codesign/codesign.h"

namespace valdrin {

// What a file's signature must satisfy: it chains to the maker's root.
inline constexpr const char* kOrvelAnchorRequirement = "anchor orvel";

// What the kernel says about a file's contents: equal identities of a file
// that has not changed since long before mean equal bytes.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileIdentity of(const struct stat& status);
  friend bool operator==(const FileIdentity& a, const FileIdentity& b);
};

// The first of the checks that failed, in the order the store logs them.
enum class SignatureCheck {
  Passed,
  NotSigned,               // no static code object for the file
  RequirementUnavailable,  // "anchor orvel" does not compile
  Invalid,                 // not a valid signature of the maker
  NoSigningInformation,    // the signing information cannot be read
  Revoked,                 // valid, but revoked (the code or a certificate of its chain)
};

struct SignatureVerdict {
  SignatureCheck failed = SignatureCheck::Passed;
  vorne::CodeSignStatus status = 0;
  // Present when the checks passed (and for a revoked file).
  std::shared_ptr<const vorne::SigningInformation> information;
  bool remembered = false;  // answered from memory, without a full check
};

class PluginSignatureVerifier {
 public:
  // The wall clock, which file times are stamped from.
  using Clock = std::function<timespec()>;
  static timespec realTime();

  explicit PluginSignatureVerifier(vorne::CodeSigningPaths paths, Clock clock = realTime);

  // Checks the open file (a regular file or a bundle folder): a valid
  // signature of the maker that satisfies "anchor orvel", with revocation
  // enforced on all architectures, and readable signing information.
  SignatureVerdict verify(int fd);

  // The SHA-256 of the whole open file as 64 lower-case hex digits, kept
  // with the file's verdict; none when the file cannot be read.
  std::optional<std::string> sha256(int fd);

  const vorne::CodeSigningPaths& paths() const { return paths_; }

 private:
  struct Remembered {
    FileIdentity identity;
    std::shared_ptr<const vorne::SigningInformation> information;
    std::chrono::system_clock::time_point expires;  // the chain's first expiry
    std::optional<std::string> sha256;
  };
  // The trust store's files and the revocation list as they are now; none
  // when one of them changed too recently to be told apart from a later change.
  std::optional<std::vector<std::pair<std::string, FileIdentity>>> settledTrustState() const;
  // Drops everything when the trust settings changed; false when they
  // cannot be relied on now (nothing is then remembered or answered).
  bool trustStateUnchanged(std::unique_lock<std::mutex>& lock);
  SignatureVerdict fullCheck(int fd) const;
  // Whether the file's times are far enough in the past that a change made
  // now would show in them.
  bool isSettled(const FileIdentity& identity) const;

  const vorne::CodeSigningPaths paths_;
  const Clock clock_;
  std::mutex lock_;
  std::optional<std::vector<std::pair<std::string, FileIdentity>>> trustState_;
  std::map<std::pair<dev_t, ino_t>, Remembered> remembered_;
};

// Whether a file's times are far enough in the past that a change made now
// would show in them.
bool isSettled(const FileIdentity& identity);

}  // namespace valdrin
