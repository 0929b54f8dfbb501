// The code of a running process. The image checked is the one the kernel
// maps for the process (read through /proc/<pid>/exe), and a check holds only
// when the process is still the one that was found (same start time before
// and after) and its image is still the same file (same device and inode).

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/codesign/codesign.h"
#include "platform/codesign/running_code_rules.h"
#include "platform/codesign/verifier.h"
#include "platform/posix/unique_fd.h"

namespace vorne {

using namespace codesign_detail;

namespace {

std::string procPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// Field 22 of /proc/<pid>/stat, counted after the parenthesised command name,
// which may itself hold spaces and parentheses.
bool startTimeOf(pid_t pid, unsigned long long& out) {
  std::ifstream in(procPath(pid, "stat"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return false;
  }
  try {
    out = std::stoull(field);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The team of an open file's signature when it is valid and chains to a
// trusted anchor. An ad hoc signature names whatever team it likes: it is
// turned away before any page is hashed.
std::optional<std::string> trustedTeamOfFile(int fd, const CodeSigningPaths& paths) {
  LoadedSignature loaded;
  if (loadSignature(fd, nullptr, loaded) != kStatusSuccess || !loaded.blob.cms) return std::nullopt;
  if (verifyLoaded(fd, loaded, kCheckStrict, nullptr, paths, {}) != kStatusSuccess) return std::nullopt;
  SigningInformation info;
  describe(loaded, paths, info);
  return info.teamIdentifier;
}

CodeSignStatus statusForErrno(int error) {
  if (error == ENOENT || error == ESRCH) return kStatusNoSuchProcess;
  if (error == EACCES || error == EPERM) return kStatusNotPermitted;
  return kStatusInternalError;
}

// kStatusCodeModified, with the reason, when the process runs code besides
// its signed image that is neither root-protected nor of its team
// (running_code_rules.h). Cheap reads of /proc come first; a mapped file's
// signature is checked only when its owner and mode do not settle it.
CodeSignStatus checkOnlySignedCodeRuns(pid_t pid, const StaticCode& image,
                                       std::function<std::optional<std::string>()> imageTeam,
                                       const CodeSigningPaths& paths, std::string* diagnostic) {
  SignedImage signedImage;
  signedImage.device = image.device();
  signedImage.inode = image.inode();
  signedImage.team = std::move(imageTeam);
  signedImage.trustedTeamOfFile = [&paths](int fd) { return trustedTeamOfFile(fd, paths); };
  const auto reason = foreignCodeInProcess(pid, signedImage);
  if (!reason) return kStatusSuccess;
  if (diagnostic) *diagnostic = "process " + std::to_string(pid) + " does not run only its signed code: " + *reason;
  return kStatusCodeModified;
}

}  // namespace

CodeSignStatus RunningCode::forProcess(pid_t pid, std::shared_ptr<RunningCode>& out, const CodeSigningPaths& paths) {
  if (pid <= 0) return kStatusNoSuchProcess;
  std::shared_ptr<RunningCode> code(new RunningCode());
  code->pid_ = pid;
  code->paths_ = paths;
  unsigned long long after = 0;
  if (!startTimeOf(pid, code->startTime_)) return kStatusNoSuchProcess;
  struct stat st {};
  if (::stat(procPath(pid, "exe").c_str(), &st) != 0) return statusForErrno(errno);
  if (!startTimeOf(pid, after) || after != code->startTime_) return kStatusNoSuchProcess;
  code->device_ = st.st_dev;
  code->inode_ = st.st_ino;
  out = std::move(code);
  return kStatusSuccess;
}

CodeSignStatus RunningCode::copyStaticCode(std::shared_ptr<StaticCode>& out) const {
  char target[4096];
  const ssize_t length = ::readlink(procPath(pid_, "exe").c_str(), target, sizeof target - 1);
  if (length < 0) return statusForErrno(errno);
  target[length] = '\0';
  std::shared_ptr<StaticCode> code;
  if (CodeSignStatus status = StaticCode::create(target, "", code, paths_); status != kStatusSuccess) {
    // A deleted or replaced executable leaves no file for the static code.
    return status == kStatusNoSuchPath ? kStatusRunningImageChanged : status;
  }
  if (code->device() != device_ || code->inode() != inode_) return kStatusRunningImageChanged;
  unsigned long long now = 0;
  if (!startTimeOf(pid_, now) || now != startTime_) return kStatusNoSuchProcess;
  out = std::move(code);
  return kStatusSuccess;
}

CodeSignStatus RunningCode::checkValidity(std::uint32_t flags, const Requirement* requirement) const {
  std::shared_ptr<StaticCode> code;
  if (CodeSignStatus status = copyStaticCode(code); status != kStatusSuccess) return status;
  const int fd = ::open(procPath(pid_, "exe").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return statusForErrno(errno);
  struct stat st {};
  CodeSignStatus status = kStatusSuccess;
  if (::fstat(fd, &st) != 0) {
    status = kStatusInternalError;
  } else if (st.st_dev != device_ || st.st_ino != inode_) {
    status = kStatusRunningImageChanged;
  } else {
    status = code->checkValidityOfFile(fd, flags, requirement);
  }
  ::close(fd);
  unsigned long long now = 0;
  if (!startTimeOf(pid_, now) || now != startTime_) return kStatusNoSuchProcess;
  return status;
}

CodeSignStatus checkProcessRequirement(pid_t pid, std::string_view requirementText, const CodeSigningPaths& paths,
                                       std::string* diagnostic) {
  std::shared_ptr<const Requirement> requirement;
  if (CodeSignStatus status = Requirement::compile(requirementText, requirement); status != kStatusSuccess) {
    return status;
  }
  std::shared_ptr<RunningCode> running;
  if (CodeSignStatus status = RunningCode::forProcess(pid, running, paths); status != kStatusSuccess) return status;
  std::shared_ptr<StaticCode> image;
  if (CodeSignStatus status = running->copyStaticCode(image); status != kStatusSuccess) return status;
  auto team = [&image]() -> std::optional<std::string> {
    SigningInformation info;
    if (image->copySigningInformation(info) != kStatusSuccess) return std::nullopt;
    return info.teamIdentifier;
  };
  if (CodeSignStatus status = checkOnlySignedCodeRuns(pid, *image, team, paths, diagnostic);
      status != kStatusSuccess) {
    return status;
  }
  return running->checkValidity(kCheckStrict, requirement.get());
}

CodeSignStatus copyProcessEntitlements(pid_t pid, Value& entitlements, const CodeSigningPaths& paths,
                                       std::string* diagnostic) {
  entitlements = Value(Dictionary{});
  std::shared_ptr<RunningCode> running;
  if (CodeSignStatus status = RunningCode::forProcess(pid, running, paths); status != kStatusSuccess) return status;
  std::shared_ptr<StaticCode> code;
  if (CodeSignStatus status = running->copyStaticCode(code); status != kStatusSuccess) return status;

  // Validity and the entitlements come from one read of the running image, so
  // the file cannot be swapped between the check and the answer.
  UniqueFd fd(::open(procPath(pid, "exe").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return statusForErrno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_dev != code->device() || st.st_ino != code->inode()) {
    return kStatusRunningImageChanged;
  }
  LoadedSignature loaded;
  if (CodeSignStatus status = loadSignature(fd.get(), nullptr, loaded); status != kStatusSuccess) return status;
  // What can never pass is turned away before any page is hashed: an ad hoc
  // signature claims entitlements nobody vouches for, and a process running
  // more than its signed image does not speak for the signature.
  if (!loaded.blob.cms) return kStatusUntrustedChain;
  auto team = [&loaded, &paths]() -> std::optional<std::string> {
    SigningInformation info;
    describe(loaded, paths, info);
    return info.teamIdentifier;
  };
  if (CodeSignStatus status = checkOnlySignedCodeRuns(pid, *code, team, paths, diagnostic);
      status != kStatusSuccess) {
    return status;
  }
  if (CodeSignStatus status = verifyLoaded(fd.get(), loaded, kCheckStrict, nullptr, paths, {});
      status != kStatusSuccess) {
    return status;
  }
  unsigned long long now = 0;
  if (!startTimeOf(pid, now) || now != running->startTime_) return kStatusNoSuchProcess;
  SigningInformation info;
  describe(loaded, paths, info);
  if (std::optional<Value> value = info.entitlements(); value && value->asDictionary()) entitlements = *value;
  return kStatusSuccess;
}

}  // namespace vorne
