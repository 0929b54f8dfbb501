#pragma once
// The code-signing service of the Vorne machine: static code (a signed file or
// bundle), running code (a process), requirements, signing information,
// signing, notarisation tickets and revocation. Every operation answers a
// platform status number (status.h); 0 is success.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/status.h"
#include "platform/values/value.h"

namespace vorne {

// ---- Check flags (the platform's bit numbers) -------------------------------
inline constexpr std::uint32_t kCheckAllArchitectures = 1u << 0;
// Basic validation: the executable's pages are not rehashed ...
inline constexpr std::uint32_t kCheckNoExecutablePages = 1u << 1;
// ... and the sealed components (information list, entitlements) are not rehashed.
inline constexpr std::uint32_t kCheckNoResources = 1u << 2;
inline constexpr std::uint32_t kCheckNestedCode = 1u << 3;
inline constexpr std::uint32_t kCheckStrict = 1u << 4;
// This service's own: rehash the pages under every code directory, not only
// the SHA-256 one. Without it a signed code's other directories are bound by
// the signed cdhash list alone (an ad hoc signature, which has no such list,
// always has every directory's pages rehashed).
inline constexpr std::uint32_t kCheckEveryCodeDirectory = 1u << 5;
inline constexpr std::uint32_t kCheckAllowNetworkAccess = 1u << 16;
inline constexpr std::uint32_t kCheckEnforceRevocation = 1u << 30;
inline constexpr std::uint32_t kCheckBasicValidation = kCheckNoExecutablePages | kCheckNoResources;
inline constexpr std::uint32_t kCheckKnownFlags = kCheckAllArchitectures | kCheckNoExecutablePages |
                                                  kCheckNoResources | kCheckNestedCode | kCheckStrict |
                                                  kCheckEveryCodeDirectory | kCheckAllowNetworkAccess |
                                                  kCheckEnforceRevocation;

// ---- Digest types of code directories and cdhashes --------------------------
inline constexpr std::uint32_t kDigestSHA1 = 1;
inline constexpr std::uint32_t kDigestSHA256 = 2;
inline constexpr std::size_t kCdHashLength = 20;

// Code-directory flag: signed without an identity (no certificates).
inline constexpr std::uint32_t kCodeDirectoryAdhoc = 0x2;

// ---- Where the machine keeps its trust settings -----------------------------
// Root-owned, shipped with the system: "orvel-root.pem" (the maker's root),
// "anchors/*.pem" (other trusted roots), "notary.pem" (verifies tickets).
inline constexpr const char* kMachineTrustStore = "/System/Library/CodeSigning";
// Root-owned, changed at run time: "revocations" and "tickets/".
inline constexpr const char* kMachineCodeSigningDatabase = "/var/db/CodeSigning";

struct CodeSigningPaths {
  std::filesystem::path trustStore;
  std::filesystem::path database;

  // The fixed paths of the Vorne machine.
  static CodeSigningPaths machine();
};

// A code-directory hash: the digest of one code directory cut to 20 bytes.
struct CdHash {
  std::uint32_t digestType = 0;
  std::vector<std::uint8_t> bytes;

  std::string hex() const;  // 40 lower-case hex digits
  friend bool operator==(const CdHash&, const CdHash&) = default;
};

// What the service tells about the signature of a static code object. For
// unsigned code only `mainExecutable` is filled.
struct SigningInformation {
  std::filesystem::path mainExecutable;
  std::optional<std::string> identifier;
  std::optional<std::string> teamIdentifier;
  std::optional<CdHash> uniqueCdHash;  // the SHA-256 one
  std::vector<CdHash> cdhashes;        // one per code directory, SHA-1 first
  // DER certificates, leaf first; absent for an ad hoc signature.
  std::optional<std::vector<std::vector<std::uint8_t>>> certificates;
  std::optional<Date> signingTime;
  std::optional<Date> secureSigningTime;
  std::optional<std::vector<std::uint8_t>> infoPlistBytes;
  std::optional<std::vector<std::uint8_t>> entitlementsBytes;
  std::optional<std::uint32_t> platformIdentifier;
  // The code directory's: the ELF machine, or for code that is not ELF ""
  // (an opaque signature made for a named architecture records that name).
  std::string architecture;
  std::uint32_t codeDirectoryFlags = 0;

  bool isSigned() const { return identifier.has_value(); }
  // The embedded information list and the entitlements as values; absent when
  // missing or not a readable property list.
  std::optional<Value> infoPlist() const;
  std::optional<Value> entitlements() const;

  // The dictionary form with the keys "main-executable", "identifier",
  // "teamid", "unique", "digest-algorithm", "cdhashes", "digest-algorithms",
  // "certificates", "signing-time", "timestamp", "info-plist", "entitlements",
  // "entitlements-dict", "platform-identifier", "architecture", "flags".
  Value toDictionary() const;
};

// ---- Requirements ------------------------------------------------------------
// Grammar (whitespace-separated, case-sensitive):
//   expr    := term { "or" term }
//   term    := factor { "and" factor }
//   factor  := "!" factor | "(" expr ")" | "anchor" "orvel" | "notarized"
//            | "identifier" STRING
//   STRING  := '"' { any character but '"' and '\', or '\' followed by one } '"'
class Requirement {
 public:
  struct Node;

  // kStatusRequirementSyntax with a diagnostic when the text does not compile.
  static CodeSignStatus compile(std::string_view text, std::shared_ptr<const Requirement>& out,
                                std::string* diagnostic = nullptr);

  const std::string& text() const { return text_; }

  // What the code offers to a requirement.
  struct Facts {
    bool anchoredAtOrvel = false;
    bool notarized = false;
    std::optional<std::string> identifier;
  };
  bool isSatisfiedBy(const Facts& facts) const;
  bool mentionsNotarization() const;

  Requirement(std::string text, std::shared_ptr<const Node> root);

 private:
  std::string text_;
  std::shared_ptr<const Node> root_;
};

// ---- Static code ------------------------------------------------------------
class StaticCode {
 public:
  // Opens a file or a bundle folder (its main executable is the code). A
  // symlink is followed. `architecture` "" accepts any. Otherwise ELF code
  // must be of that machine ("x86_64", "arm64", "i386"), and code that is not
  // ELF answers for any of the platform's names ("arm64", "arm64e", "x86_64",
  // "x86_64h", "i386"); anything else fails with kStatusArchitectureMismatch.
  // An opaque signature records the architecture asked for (the file's own
  // for ELF code when none is asked), so each architecture of code that is not
  // ELF has a cdhash of its own.
  static CodeSignStatus create(const std::filesystem::path& path, std::string_view architecture,
                               std::shared_ptr<StaticCode>& out,
                               const CodeSigningPaths& paths = CodeSigningPaths::machine());

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& mainExecutable() const { return mainExecutable_; }
  const CodeSigningPaths& trustPaths() const { return paths_; }

  CodeSignStatus copySigningInformation(SigningInformation& out) const;

  // Validity under the check flags, and, when given, the requirement.
  CodeSignStatus checkValidity(std::uint32_t flags, const Requirement* requirement = nullptr) const;

  // Computes an ad hoc signature of the code in memory (SHA-1 and SHA-256 code
  // directories) and uses it in place of any embedded one. The file is not
  // changed.
  CodeSignStatus attachOpaqueSignature(std::string_view identifier);

  // The same-file identity of the main executable when it was opened.
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

  struct Detached;

 private:
  StaticCode() = default;
  CodeSignStatus checkValidityOfFile(int fd, std::uint32_t flags, const Requirement* requirement) const;
  friend class RunningCode;

  std::filesystem::path path_;
  std::filesystem::path mainExecutable_;
  std::filesystem::path bundleInfoPlist_;  // empty unless a bundle
  std::string architecture_;
  CodeSigningPaths paths_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::shared_ptr<const Detached> detached_;
};

// Whether the regular file open at `fd` may carry an embedded signature: its
// last bytes hold the signature mark. False is certain: copySigningInformation
// finds no signature in such a file and checkValidity answers
// kStatusUnsigned, so a caller that only needs "not signed" can tell from
// one read, without loading anything. Reads with pread (the offset stays).
bool mayCarryEmbeddedSignature(int fd);

// ---- Running code -----------------------------------------------------------
CodeSignStatus copyProcessEntitlements(pid_t pid, Value& entitlements, const CodeSigningPaths& paths,
                                       std::string* diagnostic);

class RunningCode {
 public:
  // The code of a process: the file /proc/<pid>/exe stands for, remembered with
  // the device, inode and start time of the process at this moment.
  static CodeSignStatus forProcess(pid_t pid, std::shared_ptr<RunningCode>& out,
                                   const CodeSigningPaths& paths = CodeSigningPaths::machine());

  pid_t pid() const { return pid_; }
  CodeSignStatus copyStaticCode(std::shared_ptr<StaticCode>& out) const;

  // Checks the image the process runs (read through /proc/<pid>/exe), and
  // that it is still the same process and the same file as when found.
  CodeSignStatus checkValidity(std::uint32_t flags, const Requirement* requirement = nullptr) const;

 private:
  RunningCode() = default;
  friend CodeSignStatus copyProcessEntitlements(pid_t, Value&, const CodeSigningPaths&, std::string*);
  pid_t pid_ = 0;
  unsigned long long startTime_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  CodeSigningPaths paths_;
};

// For peers of a transport: the process satisfies the requirement text
// (running code valid, kCheckStrict) and runs no code but its signed image
// and code that is root-protected or signed by its team; it is not traced and
// was not started with loader variables (running_code_rules.h). 0 when it
// does; kStatusCodeModified, with the reason in `diagnostic`, when it runs
// other code.
CodeSignStatus checkProcessRequirement(pid_t pid, std::string_view requirementText,
                                       const CodeSigningPaths& paths = CodeSigningPaths::machine(),
                                       std::string* diagnostic = nullptr);

// The entitlements of a process, honoured only when its running code is valid,
// its chain ends in an anchor of the trust store (an ad hoc signature can
// claim anything) and it runs only its signed code, as for
// checkProcessRequirement. Otherwise the status says why and `entitlements`
// is an empty dictionary.
CodeSignStatus copyProcessEntitlements(pid_t pid, Value& entitlements,
                                       const CodeSigningPaths& paths = CodeSigningPaths::machine(),
                                       std::string* diagnostic = nullptr);

// ---- Signing ----------------------------------------------------------------
// A private key with its certificate chain (leaf first).
class SigningIdentity {
 public:
  struct Impl;
  // Reads PEM files; `chainFile` (optional) holds the intermediates.
  static std::shared_ptr<SigningIdentity> fromPemFiles(const std::filesystem::path& keyFile,
                                                       const std::filesystem::path& certificateFile,
                                                       const std::filesystem::path& chainFile,
                                                       std::string* diagnostic = nullptr);
  const Impl& impl() const { return *impl_; }
  explicit SigningIdentity(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

struct SigningOptions {
  std::string identifier;
  std::optional<std::string> teamIdentifier;
  std::optional<std::vector<std::uint8_t>> infoPlist;  // ignored for a bundle: its Info.plist is used
  std::optional<std::vector<std::uint8_t>> entitlements;
  std::optional<std::vector<std::uint8_t>> requirements;
  std::optional<std::uint32_t> platformIdentifier;
  std::shared_ptr<const SigningIdentity> identity;  // none: ad hoc
};

// Signs a file (or a bundle's main executable) in place, replacing an earlier
// signature. The file is rewritten through a temporary file and a rename.
CodeSignStatus signCode(const std::filesystem::path& path, const SigningOptions& options,
                        std::string* diagnostic = nullptr);

// ---- Revocation and notarisation ------------------------------------------
// Adds a cdhash (20 bytes) or a certificate (DER) to the revocation list.
CodeSignStatus revokeCdHash(std::span<const std::uint8_t> cdhash,
                            const CodeSigningPaths& paths = CodeSigningPaths::machine());
CodeSignStatus revokeCertificate(std::span<const std::uint8_t> certificateDer,
                                 const CodeSigningPaths& paths = CodeSigningPaths::machine());

// Writes a notarisation ticket for a cdhash, signed with the notary identity.
CodeSignStatus notarize(const CdHash& cdhash, const SigningIdentity& notary,
                        const CodeSigningPaths& paths = CodeSigningPaths::machine());

// Ticket lookup: 0 = a valid ticket, kTicketRevoked = the cdhash is revoked,
// kTicketAbsent = no valid ticket, EINVAL for a malformed hash or digest type.
inline constexpr int kTicketRevoked = 13;
inline constexpr int kTicketAbsent = 2;
int lookupNotarizationTicket(std::span<const std::uint8_t> cdhash, std::uint32_t digestType,
                             const CodeSigningPaths& paths = CodeSigningPaths::machine());

}  // namespace vorne
