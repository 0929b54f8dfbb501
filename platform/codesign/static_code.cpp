/*
 * Represents a file or bundle on disk whose signature can be read, checked or supplied in memory.
 * StaticCode::create resolves the main executable and records its identity and architecture; later
 * calls open that path again, so they see the file as it is then. attachOpaqueSignature stores a
 * detached signature in the object, and copySigningInformation and checkValidity pass it to
 * loadSignature from then on.
 */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codesign/codesign.h"
#include "platform/codesign/digest.h"
#include "platform/codesign/signer.h"
#include "platform/codesign/verifier.h"
#include "platform/values/plist_io.h"

namespace vorne {

using namespace codesign_detail;

namespace {

// Closes a descriptor on every path out of a scope.
struct FileCloser {
  // Keep one closer per descriptor: a copy would close the same number twice. A negative value is
  // ignored.
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The bundle's main executable: Contents/Vorne/<CFBundleExecutable>, where the
// name must be a plain file name so that a hostile information list cannot
// point the check at another file.
CodeSignStatus resolveBundle(const std::filesystem::path& bundle, std::filesystem::path& executable,
                             std::filesystem::path& infoPlist) {
  infoPlist = bundle / "Contents" / "Info.plist";
  CodeSignStatus status = kStatusSuccess;
  const int fd = openRegularFile(infoPlist, status);
  if (fd < 0) return kStatusBadBundle;
  FileCloser closer{fd};
  struct stat st {};
  Bytes bytes;
  // The size is checked before reading, so an oversized list is refused without being loaded into
  // memory.
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kMaxComponentSize ||
      !readRange(fd, 0, static_cast<std::uint64_t>(st.st_size), bytes)) {
    return kStatusBadBundle;
  }
  std::string name;
  try {
    const Value plist = readPropertyList(std::span<const std::uint8_t>(bytes));
    const Value* value = plist.find("CFBundleExecutable");
    // A missing key or a value that is not a string leaves the name empty, which is refused below.
    if (value && value->asString()) name = *value->asString();
  } catch (const std::exception&) {
    return kStatusBadBundle;
  }
  // A slash would lead out of the directory, as in "../other". An embedded NUL would cut the path
  // short in system calls, so that a name checked as a whole would open a different file.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return kStatusBadBundle;
  }
  executable = bundle / "Contents" / "Vorne" / name;
  return kStatusSuccess;
}

// The processor architectures the platform names. Code that is not ELF has no
// machine of its own and runs (as a script, say) wherever it is read, so it
// answers for each of these names.
bool isPlatformArchitecture(std::string_view name) {
  for (std::string_view known : {"arm64", "arm64e", "x86_64", "x86_64h", "i386"}) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

CodeSigningPaths CodeSigningPaths::machine() { return {kMachineTrustStore, kMachineCodeSigningDatabase}; }

std::string CdHash::hex() const { return toHex(bytes); }

// `out` is set only on success. An empty `architecture` accepts whatever the file has.
CodeSignStatus StaticCode::create(const std::filesystem::path& path, std::string_view architecture,
                                  std::shared_ptr<StaticCode>& out, const CodeSigningPaths& paths) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is not a directory, so the path does not exist
    // either.
    if (errno == ENOENT || errno == ENOTDIR) return kStatusNoSuchPath;
    return errno == EACCES ? kStatusNotPermitted : kStatusInternalError;
  }
  std::shared_ptr<StaticCode> code(new StaticCode());
  code->path_ = path;
  code->paths_ = paths;
  if (S_ISDIR(st.st_mode)) {
    if (CodeSignStatus status = resolveBundle(path, code->mainExecutable_, code->bundleInfoPlist_);
        status != kStatusSuccess) {
      return status;
    }
  } else if (S_ISREG(st.st_mode)) {
    code->mainExecutable_ = path;
  } else {
    return kStatusBadBundle;
  }
  CodeSignStatus status = kStatusSuccess;
  const int fd = openRegularFile(code->mainExecutable_, status);
  // The given path was found above, so for a bundle a missing file here means that its list names
  // an executable that is not there.
  if (fd < 0) return status == kStatusNoSuchPath ? kStatusBadBundle : status;
  FileCloser closer{fd};
  struct stat file {};
  if (::fstat(fd, &file) != 0) return kStatusInternalError;
  // Taken from the open descriptor, so device, inode and architecture describe one and the same
  // file even if the path is replaced meanwhile.
  code->device_ = file.st_dev;
  code->inode_ = file.st_ino;
  code->architecture_ = architectureOfFile(fd);
  if (!architecture.empty()) {
    // An empty architecture means the file is not ELF: a script asked for as "arm64" answers, but
    // asked for by an unlisted name it does not. Otherwise the names must be equal, so x86_64 code
    // does not answer for "x86_64h".
    const bool answers = code->architecture_.empty() ? isPlatformArchitecture(architecture)
                                                     : architecture == code->architecture_;
    if (!answers) return kStatusArchitectureMismatch;
    // An opaque signature made through this object records the name asked for.
    code->architecture_ = std::string(architecture);
  }
  out = std::move(code);
  return kStatusSuccess;
}

// Unsigned code is a success that fills in only the executable's path, so the status does not tell
// whether the code is signed or valid. `out` is untouched on failure.
CodeSignStatus StaticCode::copySigningInformation(SigningInformation& out) const {
  CodeSignStatus status = kStatusSuccess;
  const int fd = openRegularFile(mainExecutable_, status);
  if (fd < 0) return status;
  FileCloser closer{fd};
  SigningInformation info;
  info.mainExecutable = mainExecutable_;
  LoadedSignature loaded;
  status = loadSignature(fd, detached_.get(), loaded);
  if (status == kStatusUnsigned) {
    out = std::move(info);
    return kStatusSuccess;
  }
  if (status != kStatusSuccess) return status;
  describe(loaded, paths_, info);
  out = std::move(info);
  return kStatusSuccess;
}

CodeSignStatus StaticCode::checkValidity(std::uint32_t flags, const Requirement* requirement) const {
  CodeSignStatus status = kStatusSuccess;
  const int fd = openRegularFile(mainExecutable_, status);
  if (fd < 0) return status;
  FileCloser closer{fd};
  return checkValidityOfFile(fd, flags, requirement);
}

// The caller keeps ownership of `fd`. Unknown flags are refused before the signature is loaded, so
// a caller learns that a check it asked for is not supported.
CodeSignStatus StaticCode::checkValidityOfFile(int fd, std::uint32_t flags, const Requirement* requirement) const {
  if ((flags & ~kCheckKnownFlags) != 0) return kStatusInvalidFlags;
  LoadedSignature loaded;
  if (CodeSignStatus status = loadSignature(fd, detached_.get(), loaded); status != kStatusSuccess) return status;
  // With a detached signature no Info.plist path is passed, as attachOpaqueSignature seals no
  // information list to compare it with.
  return verifyLoaded(fd, loaded, flags, requirement, paths_, detached_ ? std::filesystem::path() : bundleInfoPlist_);
}

// Makes an ad-hoc signature for the current code and keeps it in this object; the file is not
// changed.
CodeSignStatus StaticCode::attachOpaqueSignature(std::string_view identifier) {
  if (identifier.empty()) return kStatusInternalError;
  CodeSignStatus status = kStatusSuccess;
  const int fd = openRegularFile(mainExecutable_, status);
  if (fd < 0) return status;
  FileCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return kStatusInternalError;
  // The code is what an embedded signature covers, or the whole file.
  std::uint64_t codeLimit = static_cast<std::uint64_t>(st.st_size);
  Bytes trailer;
  EmbeddedLocation location;
  // Unlike signCode, this does not refuse a malformed trailer: the limit stays at the file size,
  // and the trailer is covered as part of the code.
  if (codeLimit >= kTrailerSize && readRange(fd, codeLimit - kTrailerSize, kTrailerSize, trailer) &&
      locateEmbeddedSignature(codeLimit, trailer, location) == kStatusSuccess) {
    codeLimit = location.codeLimit;
  }
  // Refused before the code is read into memory.
  if (codeLimit > kMaxCodeSize) return kStatusSignatureMalformed;
  Bytes code;
  if (!readRange(fd, 0, codeLimit, code)) return kStatusInternalError;
  SigningOptions options;
  options.identifier = std::string(identifier);
  Bytes blobBytes;
  if ((status = buildSignatureBlob(code, options, architecture_, blobBytes, nullptr)) != kStatusSuccess) {
    return status;
  }
  auto detached = std::make_shared<Detached>();
  // Parsing the blob just built fills in the decoded directories. The bytes are our own, so a
  // failure is reported as an internal error and not as a malformed signature.
  if ((status = SignatureBlob::parse(blobBytes, detached->blob)) != kStatusSuccess) return kStatusInternalError;
  // Replaced only at the end, so a failed call leaves an earlier detached signature in force.
  detached_ = std::move(detached);
  return kStatusSuccess;
}

}  // namespace vorne
