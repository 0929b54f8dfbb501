#include "framework/files/path/plugin_file.h"

#include <errno.h>
#include <fcntl.h>

#include <cstdint>
#include <memory>
#include <typeinfo>

#include "framework/files/magic/plugin_magic.h"
#include "framework/files/path/descriptor.h"
#include "framework/files/path/entry_loggers.h"
#include "framework/files/path/file_digest.h"
#include "framework/files/path/file_errors.h"
#include "framework/runtime/utilities/catch_exception.h"
#include "framework/runtime/utilities/sanitize_path.h"
#include "framework/runtime/utilities/sha256.h"

namespace valdrin {
namespace {

// Ends a signpost interval on every way out.
class SignpostInterval {
 public:
  SignpostInterval(VDLogger& logger, const char* name) : logger_(logger), name_(name) { logger_.signpostBegin(name_); }
  ~SignpostInterval() { logger_.signpostEnd(name_); }
  SignpostInterval(const SignpostInterval&) = delete;
  SignpostInterval& operator=(const SignpostInterval&) = delete;

 private:
  VDLogger& logger_;
  const char* name_;
};

}  // namespace

VDPluginFile::VDPluginFile(const std::string& path) : VDPluginPath(path), fileLogger_(fileEntryLogger()) {}
VDPluginFile::VDPluginFile(vorne::FileURL url) : VDPluginPath(std::move(url)), fileLogger_(fileEntryLogger()) {}

std::shared_ptr<VDPluginFileProtocol> VDPluginFile::asFile() {
  return std::dynamic_pointer_cast<VDPluginFileProtocol>(shared_from_this());
}

void VDPluginFile::checkIsFile() {
  if (getType() != VDPluginPathType::file) {
    fileLogger_.error(pathDescription() + " is no longer a file", false);
    throw VDPluginFileError(VDPluginFileError::notAFile, getPath() + " is not " + "a file");
  }
}

std::int64_t VDPluginFile::getSize() {
  checkExists();
  checkIsFile();
  // The size of the item at the path itself: a link to a file gives the
  // link's own size, as its other attributes do.
  return static_cast<std::int64_t>(getAttributes().st_size);
}

namespace {

// The item at the path opened for reading, when it is a regular file; one
// open and one fstat answer what the existence and type tests would. A FIFO
// swapped in after the type test is not waited on.
files::UniqueFd openRegularFile(VDPluginFile& file, struct stat& info) {
  files::UniqueFd fd(::open(file.getPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.valid() && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) return fd;
  file.checkExists();
  file.checkIsFile();
  file.fileLogger().error(file.description() + " - got nil data. Are we still a file?", true);
  throw VDPluginFileError(VDPluginFileError::notAFile, file.description() + " has no data. Is it still a file?");
}

}  // namespace

vorne::Data VDPluginFile::getContent() {
  SignpostInterval interval(fileLogger_, "Getting content");
  struct stat info {};
  auto fd = openRegularFile(*this, info);
  const auto tooLarge = [this] {
    return VDPluginFileError(VDPluginFileError::APIError,
                             pathDescription() + " is larger than " + std::to_string(kMaximumContentSize) +
                                 " bytes, the most a file's content is read into memory");
  };
  if (static_cast<std::uint64_t>(info.st_size) > kMaximumContentSize) throw tooLarge();
  vorne::Data content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const auto got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw VDPlatformFileError(errno, "Reading the file");
    }
    if (got == 0) break;
    if (content.size() + static_cast<std::size_t>(got) > kMaximumContentSize) throw tooLarge();
    content.insert(content.end(), buffer, buffer + got);
  }
  return content;
}

vorne::Data VDPluginFile::getSHA256() {
  // The digest is of what getContent() gives. Only this class's own content
  // is known to be the file's bytes, and only then is the file streamed
  // (with no size bound); a subclass's content is hashed as it returns it.
  if (typeid(*this) != typeid(VDPluginFile)) {
    const auto content = getContent();
    SignpostInterval interval(fileLogger_, "Calculating SHA256 hash");
    return VDSHA256::hash(content);
  }
  struct stat info {};
  auto fd = openRegularFile(*this, info);
  SignpostInterval interval(fileLogger_, "Calculating SHA256 hash");
  return *files::sha256OfOpenFile(fd.get(), info, SIZE_MAX);
}

std::string VDPluginFile::getMagic() {
  checkExists();
  VDPluginMagic magic{VDLogger(VDPluginMagic::kCategory)};
  return magic.getMagic(static_cast<VDPluginFileProtocol&>(*this));
}

std::string VDPluginFile::getMimeType() {
  checkExists();
  VDPluginMagic magic{VDLogger(VDPluginMagic::kCategory)};
  return magic.getMimeType(static_cast<VDPluginFileProtocol&>(*this));
}

bool VDPluginFile::matchesMagic(const std::string& predicate) {
  try {
    return evaluate(predicate, getMagic());
  } catch (const std::exception&) {
    return false;
  }
}

VDPluginOverlayFile::VDPluginOverlayFile(const std::string& path) : VDPluginFile(path) {}
VDPluginOverlayFile::VDPluginOverlayFile(vorne::FileURL url, std::optional<vorne::Data> content)
    : VDPluginFile(std::move(url)), content(std::move(content)) {}

std::shared_ptr<VDPluginFileProtocol> VDPluginOverlayFile::asFile() {
  return std::dynamic_pointer_cast<VDPluginFileProtocol>(shared_from_this());
}

vorne::Data VDPluginOverlayFile::getContent() {
  if (!content) throw VDPluginFileError(VDPluginFileError::notAFile, "No content set for overlay file");
  return *content;
}

}  // namespace valdrin
