#include "engine/utilities/codesig/orvel_signed.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/utilities/codesig/signature_memory.h"
#include "platform/posix/unique_fd.h"

namespace valdrin::engine {

bool isOrvelSigned(const vorne::FileURL& url) {
  // The verdict is about the file that was opened; a FIFO planted at the path
  // is neither waited on nor passed on.
  vorne::UniqueFd opened(::open(url.path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat status {};
  if (!opened || ::fstat(opened.get(), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
    return false;
  }
  return signatureMemory()->verify(opened.get()).failed == SignatureCheck::Passed;
}

}  // namespace valdrin::engine
