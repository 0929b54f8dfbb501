#include "platform/facts/plist_file.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/facts/facts_error.h"

namespace vorne::facts_detail {
namespace {

// Fact files are a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxFactFileSize = 1 << 20;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};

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
      const int error = errno;
      close(fd);
      throw FactsError("Cannot read " + path + ": " + std::strerror(error));
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (bytes.size() > kMaxFactFileSize) {
      close(fd);
      throw FactsError(path + " is too large for a property list of machine facts");
    }
  }
  close(fd);

  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  std::unique_ptr<void, PlistFree> root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    throw FactsError(path + " is not a property list holding a dictionary");
  }
  plist_t item = plist_dict_get_item(root.get(), key.c_str());
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  char* text = nullptr;
  plist_get_string_val(item, &text);
  std::string value = text ? text : "";
  std::free(text);
  return value;
}

}  // namespace vorne::facts_detail
