#include "service/store/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/values/plist_io.h"

namespace valdrin::service {
namespace {

// An information list is small; anything larger is not one.
constexpr off_t kMaxInfoListSize = 1 << 20;

std::optional<std::string> readInfoList(const std::string& bundle) {
  const int folder = ::open(bundle.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return std::nullopt;
  const int contents = ::openat(folder, "Contents", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(folder);
  if (contents < 0) return std::nullopt;
  const int file = ::openat(contents, "Info.plist", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(contents);
  if (file < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> bytes;
  if (::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxInfoListSize) {
    std::string buffer(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = ::pread(file, buffer.data() + done, buffer.size() - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == buffer.size()) bytes = std::move(buffer);
  }
  ::close(file);
  return bytes;
}

}  // namespace

std::optional<PluginBundle> PluginBundle::open(const vorne::FileURL& url) {
  struct stat st {};
  if (::stat(url.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const auto bytes = readInfoList(url.path());
  if (!bytes) return std::nullopt;
  PluginBundle bundle;
  bundle.url_ = vorne::FileURL(url.path(), true);
  try {
    const vorne::Value info = vorne::readPropertyList(*bytes);
    if (!info.asDictionary()) return std::nullopt;
    if (const vorne::Value* name = info.find("CFBundleExecutable"); name && name->asString()) {
      if (vorne::FileURL::isSinglePathComponent(*name->asString())) bundle.executableName_ = *name->asString();
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return bundle;
}

std::string PluginBundle::description() const {
  return "PluginBundle <" + url_.path() + "> (executable " + executableName_.value_or("none") + ")";
}

std::optional<vorne::FileURL> PluginBundle::executableURL() const {
  if (!executableName_) return std::nullopt;
  return url_.appendingPathComponent("Contents", true).appendingPathComponent("Vorne", true)
      .appendingPathComponent(*executableName_);
}

}  // namespace valdrin::service
