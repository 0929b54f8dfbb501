#pragma once
// A file URL: an absolute path plus a directory flag, with the platform's
// "file://" text form.
//
// Rules:
// - A URL never looks at the file system. A path names a directory when it
//   ends with "/" or when the caller says so; a directory URL's text ends with
//   "/", so the text of a folder's URL is a prefix of the texts of the URLs
//   inside it and of nothing else ("file:///Users/bo/" is no prefix of
//   "file:///Users/bob/").
// - A relative path is resolved against the current directory. The empty path,
//   and a path holding a NUL byte, make no URL. Repeated "/" collapse to one;
//   "." and ".." are kept as written (resolving them without the file system
//   would be wrong across symbolic links).
// - The text form percent-encodes every byte other than letters, digits,
//   "-._~", "!$&'()*+,;=:@" and the separators "/" (upper-case hex, UTF-8
//   bytes one by one).
// - Parsing accepts "file:///path" and "file://localhost/path" only. Text whose
//   percent-decoding would yield "/" or NUL inside a component, or that has a
//   query or a fragment, is no file URL: what a URL's text shows as one
//   component is always one component of its path.
// - A component to append must be one name: not empty, not "." or "..", with no
//   "/" and no NUL. A name that came from outside can therefore never lead the
//   result out of the folder it was appended to.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorne {

class FileURL {
 public:
  // The URL of a path; throws std::invalid_argument where fromPath gives nothing.
  explicit FileURL(std::string_view path);
  FileURL(std::string_view path, bool isDirectory);

  static std::optional<FileURL> fromPath(std::string_view path);
  static std::optional<FileURL> fromPath(std::string_view path, bool isDirectory);
  // Parses "file://" text (see the rules above).
  static std::optional<FileURL> parse(std::string_view text);

  // The absolute path, without a trailing "/" (except for the root itself).
  const std::string& path() const { return path_; }
  bool isDirectory() const { return isDirectory_; }
  // "file:///bin/zsh", "file:///Library/Orvel/"
  std::string text() const;

  // The last component of the path; "/" for the root.
  std::string lastPathComponent() const;
  // Throws std::invalid_argument for anything but a single name (see above).
  FileURL appendingPathComponent(std::string_view component, bool isDirectory = false) const;
  // The parent folder as a directory URL; the root stays the root.
  FileURL deletingLastPathComponent() const;

  static bool isSinglePathComponent(std::string_view component);

  friend bool operator==(const FileURL&, const FileURL&) = default;

 private:
  FileURL() = default;
  std::string path_;
  bool isDirectory_ = false;
};

}  // namespace vorne

template <>
struct std::hash<vorne::FileURL> {
  std::size_t operator()(const vorne::FileURL& url) const noexcept {
    return std::hash<std::string>{}(url.path()) ^ static_cast<std::size_t>(url.isDirectory());
  }
};
