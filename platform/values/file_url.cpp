/*
 * Builds, parses and takes apart file URLs as plain text work on an absolute path and a directory
 * flag. Paths from callers and from parsed text both go through the two-argument fromPath, which
 * makes them absolute, collapses separators and sets the flag. The appending and parent methods
 * start from such a path and so build their results directly, keeping its form themselves. Writing
 * encodes the path and parsing decodes it, so that the text of a URL leads back to an equal URL.
 */
#include "platform/values/file_url.h"

#include <filesystem>
#include <system_error>

namespace vorne {

namespace {

constexpr std::string_view kScheme = "file://";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isUnescaped(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // "%" is not in this list, so a literal one is written as "%25" and cannot be mistaken for an
  // escape when read back.
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentEncode(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // Where char is signed, a byte such as 0xC3 would be negative and the shift below would give a
    // negative index. As unsigned it gives 12 and 3, hence "%C3".
    auto byte = static_cast<unsigned char>(c);
    if (isUnescaped(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// Empty for malformed escapes, raw bytes that a URL cannot hold, and escapes
// that decode to a separator or NUL.
std::optional<std::string> percentDecodePath(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte <= 0x20 || byte >= 0x7F) return std::nullopt;
    if (byte != '%') {
      out += text[i];
      continue;
    }
    // Both hex digits must exist: in "a%2" the "%" is at 1 and 1 + 2 reaches the size of 3, so the
    // text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '/' || decoded == '\0') return std::nullopt;
    out += decoded;
    // Steps over the two digits, so decoded output is never decoded again: "%252F" becomes "%2F",
    // not "/".
    i += 2;
  }
  return out;
}

}  // namespace

FileURL::FileURL(std::string_view path) : FileURL(path, false) {}

FileURL::FileURL(std::string_view path, bool isDirectory) {
  auto url = fromPath(path, isDirectory);
  if (!url) throw std::invalid_argument("no file URL can be made from the path \"" + std::string(path) + "\"");
  *this = std::move(*url);
}

std::optional<FileURL> FileURL::fromPath(std::string_view path) { return fromPath(path, false); }

std::optional<FileURL> FileURL::fromPath(std::string_view path, bool isDirectory) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string absolute;
  if (path.front() != '/') {
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    // If the current directory is "/", this makes "//", which the loop below collapses.
    absolute = current.string() + "/";
  }
  absolute += path;

  FileURL url;
  // Must be read before the trailing "/" is removed below, since that separator may be the only
  // sign of a directory.
  url.isDirectory_ = isDirectory || absolute.back() == '/';
  for (char c : absolute) {
    if (c == '/' && !url.path_.empty() && url.path_.back() == '/') continue;
    url.path_ += c;
  }
  // "//Users///bob//" leaves the loop as "/Users/bob/" and becomes "/Users/bob" here; the size
  // check keeps the root from becoming empty.
  if (url.path_.size() > 1 && url.path_.back() == '/') url.path_.pop_back();
  // Gives the root one single form, so that it compares equal whatever flag the caller passed.
  if (url.path_ == "/") url.isDirectory_ = true;
  return url;
}

std::optional<FileURL> FileURL::parse(std::string_view text) {
  if (text.size() < kScheme.size() || !equalsIgnoringCase(text.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  text.remove_prefix(kScheme.size());
  auto pathStart = text.find('/');
  if (pathStart == std::string_view::npos) return std::nullopt;
  auto host = text.substr(0, pathStart);
  if (!host.empty() && !equalsIgnoringCase(host, "localhost")) return std::nullopt;
  auto encodedPath = text.substr(pathStart);
  if (encodedPath.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  auto path = percentDecodePath(encodedPath);
  if (!path) return std::nullopt;
  // The decoded path begins with "/", so the current directory is never consulted, and a trailing
  // "/" sets the directory flag despite the false.
  return fromPath(*path, false);
}

std::string FileURL::text() const {
  std::string text(kScheme);
  text += percentEncode(path_);
  if (isDirectory_ && path_ != "/") text += '/';
  return text;
}

std::string FileURL::lastPathComponent() const {
  if (path_ == "/") return path_;
  return path_.substr(path_.rfind('/') + 1);
}

bool FileURL::isSinglePathComponent(std::string_view component) {
  // The explicit length of 2 makes the NUL part of the searched set; without it the view would end
  // before the NUL.
  return !component.empty() && component != "." && component != ".." &&
         component.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

FileURL FileURL::appendingPathComponent(std::string_view component, bool isDirectory) const {
  if (!isSinglePathComponent(component))
    throw std::invalid_argument("\"" + std::string(component) + "\" is not a single path component");
  FileURL url;
  url.path_ = path_ == "/" ? path_ : path_ + "/";
  url.path_ += component;
  url.isDirectory_ = isDirectory;
  return url;
}

FileURL FileURL::deletingLastPathComponent() const {
  FileURL parent;
  parent.isDirectory_ = true;
  auto last = lastPathComponent();
  if (path_ == "/") {
    parent.path_ = path_;
  } else if (last == "." || last == "..") {
    // Cutting these off would name a different folder; going up one more level does not.
    parent.path_ = path_ + "/..";
  } else {
    auto slash = path_.rfind('/');
    // For "/etc" the last separator is at 0, and cutting there would leave an empty path instead
    // of the root.
    parent.path_ = slash == 0 ? std::string("/") : path_.substr(0, slash);
  }
  return parent;
}

}  // namespace vorne
