/*
 * Loads a small property-list file whole and returns one string from its top-level dictionary. A
 * missing file and a missing or non-string item both give nullopt, so a caller that must tell them
 * apart has to check the file itself. Other failures to open, read or parse become FactsError.
 */
#include "platform/facts/plist_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/facts/facts_error.h"
#include "platform/values/plist_io.h"

namespace vorne::facts_detail {

namespace {

// Fact files are a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxFactFileSize = 1 << 20;

}  // namespace

std::optional<std::string> readPlistString(const std::string& path, const std::string& key) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw FactsError("Cannot read " + path + ": " + std::strerror(errno));
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Saved first, because close may overwrite errno before the message is built.
      const int error = errno;
      close(fd);
      throw FactsError("Cannot read " + path + ": " + std::strerror(error));
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
    // Checked after each piece, so an oversized or endless source is given up at most one buffer
    // past the limit.
    if (bytes.size() > kMaxFactFileSize) {
      close(fd);
      throw FactsError(path + " is too large for a property list of machine facts");
    }
  }
  close(fd);
  Value root;
  try {
    root = readPropertyList(bytes);
  } catch (const PropertyListError&) {
    throw FactsError(path + " is not a property list holding a dictionary");
  }
  if (!root.asDictionary()) throw FactsError(path + " is not a property list holding a dictionary");
  const Value* item = root.find(key);
  if (!item || !item->asString()) return std::nullopt;
  return *item->asString();
}

}  // namespace vorne::facts_detail
