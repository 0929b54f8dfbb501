/*
 * Parses the list of excluded paths and answers whether a path falls under it. Reading from a file
 * first checks the opened file and then hands its text to the same parser that takes plain text. A
 * file that fails a check gives an empty list, and a line that is not a plain absolute path is
 * dropped on its own.
 */
#include "platform/metadatasearch/exclusion_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/unique_fd.h"

namespace vorne::metadata {
namespace {

// The list is small; a file larger than this is not one.
constexpr off_t kLargestList = 1 << 20;

bool isPlainAbsolutePath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto component = path.substr(start, end - start);
    // An empty component means a doubled slash, as in "/c//d". It passes only at the very end,
    // which is how "/" itself gets through.
    if (component.empty() && end != path.size()) return false;
    if (component == "." || component == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

ExclusionList ExclusionList::fromText(std::string_view text) {
  ExclusionList list;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    std::string line(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.size() > 1 && line.back() == '/') line.pop_back();
    if (line != "/" && isPlainAbsolutePath(line)) list.paths_.insert(std::move(line));
  }
  return list;
}

ExclusionList ExclusionList::fromFile(const std::string& path) {
  // The checks below look at the open descriptor, so they hold for the very file that is read.
  // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps a FIFO from blocking the
  // open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || info.st_size > kLargestList) {
    return {};
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const auto got = ::read(fd.get(), text.data() + done, text.size() - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);
  return fromText(text);
}

// Cuts one component at a time from the end: "/work/wt/build", "/work/wt", "/work". Listing
// "/work" therefore does not cover "/workshop".
bool ExclusionList::covers(std::string_view path) const {
  if (paths_.empty()) return false;
  std::string prefix(path);
  while (prefix.size() > 1) {
    if (paths_.count(prefix) != 0) return true;
    const auto slash = prefix.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    prefix.resize(slash);
  }
  return false;
}

}  // namespace vorne::metadata
