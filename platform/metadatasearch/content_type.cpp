/*
 * Names the type of an item from its mode and extension and, for a regular file that this leaves
 * as "public.data", from its first bytes. contentTypeOfItem by path examines the item, opens it
 * only when the bytes could matter, and hands the descriptor to the overload that decides.
 * Conformance is separate: it walks the parent table upwards from a type's name. The tables are
 * built on first use and not changed afterwards, so references into them stay valid.
 */
#include "platform/metadatasearch/content_type.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "platform/metadatasearch/metadata_query.h"
#include "platform/posix/unique_fd.h"

namespace vorne::metadata {
namespace {

// Gives the text after the last dot in lower case: "Notes.TXT" gives "txt" and "a.tar.gz" gives
// "gz". A name such as ".profile" or "name." has no extension, and the empty result matches no
// table entry.
std::string lowerExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

// The mode picks the table before the name counts, so a folder "Foo.app" is an application bundle
// while a regular file of that name is "public.data". Links, and then devices, sockets and FIFOs,
// get their type whatever their extension.
std::string contentTypeFor(std::string_view name, mode_t mode) {
  static const std::map<std::string, std::string> folders{
      {"app", "com.orvel.application-bundle"},
      {"framework", "com.orvel.framework"},
      {"bundle", "com.orvel.bundle"},
      {"plugin", "com.orvel.bundle"},
  };
  static const std::map<std::string, std::string> files{
      {"txt", "public.plain-text"},
      {"sh", "public.shell-script"},
      {"py", "public.python-script"},
      {"js", "com.netscape.javascript-source"},
      {"json", "public.json"},
      {"plist", "com.orvel.property-list"},
      {"xml", "public.xml"},
      {"html", "public.html"},
      {"htm", "public.html"},
      {"zip", "public.zip-archive"},
      {"dmg", "com.orvel.disk-image"},
      {"pkg", "com.orvel.installer-package"},
      {"vpak", "com.orvel.vpak-archive"},
  };
  if (S_ISDIR(mode)) {
    const auto found = folders.find(lowerExtension(name));
    return found == folders.end() ? "public.folder" : found->second;
  }
  if (S_ISLNK(mode)) return "public.symlink";
  if (S_ISREG(mode)) {
    const auto found = files.find(lowerExtension(name));
    return found == files.end() ? "public.data" : found->second;
  }
  return "public.item";
}

namespace {

constexpr const char* kUnixExecutable = "public.unix-executable";

// Each type's direct parents: the declared hierarchy the conformance test follows.
const std::map<std::string, std::vector<std::string>, std::less<>>& parentTable() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table{
      {"public.data", {"public.item"}},
      {"public.directory", {"public.item"}},
      {"public.folder", {"public.directory"}},
      {"public.symlink", {"public.item"}},
      {"public.executable", {"public.item"}},
      {"public.unix-executable", {"public.executable", "public.data"}},
      {"com.orvel.package", {"public.directory"}},
      {"com.orvel.bundle", {"public.directory"}},
      {"com.orvel.application", {"public.executable"}},
      {"com.orvel.application-bundle", {"com.orvel.application", "com.orvel.bundle", "com.orvel.package"}},
      {"com.orvel.framework", {"com.orvel.bundle"}},
      {"public.text", {"public.data", "public.content"}},
      {"public.plain-text", {"public.text"}},
      {"public.source-code", {"public.plain-text"}},
      {"public.script", {"public.source-code"}},
      {"public.shell-script", {"public.script"}},
      {"public.python-script", {"public.script"}},
      {"com.netscape.javascript-source", {"public.script"}},
      {"public.json", {"public.text"}},
      {"public.xml", {"public.text"}},
      {"public.html", {"public.text"}},
      {"com.orvel.property-list", {"public.data"}},
      {"public.archive", {"public.data"}},
      {"public.zip-archive", {"public.archive"}},
      {"com.orvel.disk-image", {"public.archive"}},
      {"com.orvel.installer-package", {"public.archive"}},
      {"com.orvel.vpak-archive", {"public.archive"}},
  };
  return table;
}

// Whether the open regular file starts as a program does: the ELF magic, the
// magic of a Vorne program (Mach-O, 32 or 64 bits, as the machine stores it),
// or "#!" when anyone may execute it.
bool looksExecutable(int fd, mode_t mode) {
  char start[4] = {};
  // pread leaves the caller's file offset where it was. A failed read gives -1 and a short file
  // fewer than four bytes, so count is checked before any comparison.
  const ssize_t count = ::pread(fd, start, sizeof start, 0);
  if (count == 4 && std::memcmp(start, "\177ELF", 4) == 0) return true;
  if (count == 4 && (std::memcmp(start, "\xCF\xFA\xED\xFE", 4) == 0 || std::memcmp(start, "\xCE\xFA\xED\xFE", 4) == 0)) {
    return true;
  }
  // Any one of the three execute bits is enough. A script without one stays "public.data", whereas
  // the binary formats above count whatever the mode.
  return (mode & 0111) != 0 && count >= 2 && start[0] == '#' && start[1] == '!';
}

}  // namespace

std::string contentTypeOfItem(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {};
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  std::string type = contentTypeFor(name, status.st_mode);
  // A type found by name is final: an executable "run.sh" stays a shell script and is never
  // opened.
  if (type != "public.data") return type;
  // Opened without following a link and without waiting on a FIFO that took
  // the file's place; only what is still the regular file is read.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat opened {};
  // A file that cannot be opened, or is no longer a regular file, keeps the type its name gave.
  if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return type;
  // Passes the mode of the opened file, not the one from lstat, so the execute bits and the bytes
  // belong to the same file even if the path was replaced in between.
  return contentTypeOfItem(name, opened.st_mode, fd.get());
}

// readableFd is only borrowed: it is read but not closed here.
std::string contentTypeOfItem(std::string_view name, mode_t mode, int readableFd) {
  std::string type = contentTypeFor(name, mode);
  if (type != "public.data" || readableFd < 0) return type;
  return looksExecutable(readableFd, mode) ? kUnixExecutable : type;
}

const std::vector<std::string>& contentTypeParents(std::string_view type) {
  // One shared empty list, so that a reference can be returned for an unknown type as well.
  static const std::vector<std::string> none;
  const auto found = parentTable().find(type);
  return found == parentTable().end() ? none : found->second;
}

bool contentTypeConformsTo(std::string_view type, std::string_view parent) {
  // Equality comes before the table, so a type conforms to itself even when it has no entry, and
  // "public.content", which is listed only as a parent, can still be matched.
  if (type == parent) return true;
  // The table is small and has no cycles; each step goes one level up.
  for (const auto& next : contentTypeParents(type)) {
    if (contentTypeConformsTo(next, parent)) return true;
  }
  return false;
}

}  // namespace vorne::metadata
