/*
 * Opens a folder as a bundle: create picks the layout by the first information list that exists,
 * reads that list once and keeps both. The accessors then build paths from the folder and layout,
 * or look up keys in the kept list, so later changes to the list on disk are not seen. Whether the
 * resource folder exists is tested afresh on each call.
 */
#include "framework/files/path/bundle_object.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "framework/files/path/descriptor.h"
#include "platform/values/plist_io.h"

namespace valdrin {
namespace {

// stat follows links, so a dangling link counts as missing, while an item of any type counts as
// present.
bool itemExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The root folder already ends in a slash; joining it like the others would give "//Info.plist".
std::string under(const vorne::FileURL& folder, const std::string& relative) {
  return folder.path() == "/" ? "/" + relative : folder.path() + "/" + relative;
}

}  // namespace

std::optional<vorne::Dictionary> readPropertyListDictionary(const std::string& path) {
  files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  // The checks use the open descriptor, not the path, so they describe the very item that is read
  // below even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > kMaximumInfoPlistSize) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[65536];
  // The size from fstat is only a hint for the reservation, as the file may grow while it is read.
  // The limit is therefore tested again after each chunk, and the buffer can pass it by at most
  // one chunk of 65536 bytes.
  for (;;) {
    const auto got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
    if (bytes.size() > kMaximumInfoPlistSize) return std::nullopt;
  }
  // A list that cannot be parsed ends like one that is no dictionary: with nothing, not with an
  // exception.
  try {
    auto value = vorne::readPropertyList(std::span<const std::uint8_t>(bytes));
    if (auto* dictionary = value.asDictionary()) return std::move(*dictionary);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Existence alone decides the layout. A broken "Contents/Info.plist" still makes an application,
// only without information, and the later places are not tried. The constructor is private, so
// make_shared cannot reach it and the objects are made with new.
std::shared_ptr<VDPlatformBundle> VDPlatformBundle::create(const vorne::FileURL& folder) {
  struct stat info {};
  if (::stat(folder.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
  if (itemExists(under(folder, "Contents/Info.plist"))) {
    return std::shared_ptr<VDPlatformBundle>(new VDPlatformBundle(
        folder, Layout::application, readPropertyListDictionary(under(folder, "Contents/Info.plist"))));
  }
  if (itemExists(under(folder, "Versions/Current/Resources/Info.plist"))) {
    return std::shared_ptr<VDPlatformBundle>(
        new VDPlatformBundle(folder, Layout::framework,
                             readPropertyListDictionary(under(folder, "Versions/Current/Resources/Info.plist"))));
  }
  if (itemExists(under(folder, "Info.plist"))) {
    return std::shared_ptr<VDPlatformBundle>(
        new VDPlatformBundle(folder, Layout::flat, readPropertyListDictionary(under(folder, "Info.plist"))));
  }
  return std::shared_ptr<VDPlatformBundle>(new VDPlatformBundle(folder, Layout::application, std::nullopt));
}

// The file itself is not looked for, so a URL here does not mean the executable exists. In an
// application at /Apps/Demo, the name Tool gives /Apps/Demo/Contents/Vorne/Tool.
std::optional<vorne::FileURL> VDPlatformBundle::executableURL() const {
  if (!info_) return std::nullopt;
  const auto found = info_->find(kBundleExecutableKey);
  if (found == info_->end() || !found->second.asString()) return std::nullopt;
  const auto& name = *found->second.asString();
  if (!vorne::FileURL::isSinglePathComponent(name)) return std::nullopt;
  switch (layout_) {
    case Layout::application:
      return vorne::FileURL(under(url_, "Contents/Vorne/" + name));
    case Layout::framework:
      return vorne::FileURL(under(url_, "Versions/Current/" + name));
    case Layout::flat:
      return vorne::FileURL(under(url_, name));
  }
  // Every Layout value has returned above; this line only covers a value outside the enumeration.
  return std::nullopt;
}

// Needs no information list, so a folder without one can still yield "Contents/Resources".
std::optional<vorne::FileURL> VDPlatformBundle::resourceURL() const {
  std::string path;
  switch (layout_) {
    case Layout::application:
      path = under(url_, "Contents/Resources");
      break;
    case Layout::framework:
      path = under(url_, "Versions/Current/Resources");
      break;
    case Layout::flat:
      path = url_.path();
      break;
  }
  if (!itemExists(path)) return std::nullopt;
  return vorne::FileURL(path, true);
}

std::optional<std::string> VDPlatformBundle::bundleIdentifier() const {
  if (!info_) return std::nullopt;
  const auto found = info_->find(kBundleIdentifierKey);
  // A value of another type, such as a number, is treated like a missing key.
  if (found == info_->end() || !found->second.asString()) return std::nullopt;
  return *found->second.asString();
}

}  // namespace valdrin
