/*
 * Turns the text of /proc/<pid>/maps into region records. regionRecords reads the whole file
 * before parsing, confirms through the task that the process still lives, then hands the text to
 * parseMapsLine line by line. A refused line is left out and does not fail the listing.
 */
#include "platform/memory/region_records.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/memory/task.h"
#include "platform/posix/unique_fd.h"

namespace vorne::memory {
namespace {

// The next space-separated field of `line`, removed from it.
std::string_view takeField(std::string_view& line) {
  // Leading spaces go first, since the one that ended the previous field is still in `line`. A
  // line that has run out yields an empty field, which the caller has to check.
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = std::min(line.find(' '), line.size());
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

std::optional<std::uint64_t> hexNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The whole text must be digits: "zz00" stops at once, "10g" stops early, and a value over 64
  // bits sets the error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The kernel writes a line feed in a path as "\012" so that each mapping
// stays one line.
std::string unescapePath(std::string_view path) {
  std::string text;
  text.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path.substr(i, 4) == "\\012") {
      text += '\n';
      // With the loop's own increment this skips all four characters of the escape. Any other
      // backslash is copied as it stands.
      i += 3;
    } else {
      text += path[i];
    }
  }
  return text;
}

// The order decides: execute permission wins over the name, so an executable [vdso] is __TEXT, and
// a file mapped rwx is too, not __DATA.
std::optional<std::string> typeFor(std::uint32_t protection, std::string_view name) {
  if (protection & kProtectionExecute) return kTypeText;
  if (name == "[heap]") return kTypeHeap;
  if (name == "[stack]" || name.starts_with("[stack:")) return kTypeStack;
  if (name.starts_with("/")) return (protection & kProtectionWrite) ? kTypeData : kTypeDataConst;
  if (name.empty()) return kTypeAnonymous;
  return std::nullopt;
}

}  // namespace

std::optional<RegionRecord> parseMapsLine(std::string_view line) {
  const std::string_view range = takeField(line);
  const std::string_view permissions = takeField(line);
  const std::string_view offset = takeField(line);
  const std::string_view device = takeField(line);
  const std::string_view inode = takeField(line);
  const auto dash = range.find('-');
  // Device and inode need only be present; their contents are not looked at.
  if (dash == std::string_view::npos || permissions.size() != 4 || device.empty() || inode.empty()) {
    return std::nullopt;
  }
  const auto start = hexNumber(range.substr(0, dash));
  const auto end = hexNumber(range.substr(dash + 1));
  const auto fileOffset = hexNumber(offset);
  // This keeps the length subtraction below from wrapping. Equal ends pass and give a length of 0.
  if (!start || !end || !fileOffset || *end < *start) return std::nullopt;

  RegionRecord record;
  record.start = *start;
  record.length = *end - *start;
  record.offset = *fileOffset;
  if (permissions[0] == 'r') record.protection |= kProtectionRead;
  if (permissions[1] == 'w') record.protection |= kProtectionWrite;
  if (permissions[2] == 'x') record.protection |= kProtectionExecute;
  // The name follows the padding after the inode; it may hold spaces.
  const auto nameStart = line.find_first_not_of(' ');
  const std::string_view name = nameStart == std::string_view::npos ? std::string_view() : line.substr(nameStart);
  record.type = typeFor(record.protection, name);
  if (name.starts_with("/")) record.path = unescapePath(name);
  return record;
}

std::optional<std::vector<RegionRecord>> regionRecords(pid_t pid, int task, unsigned /*options*/) {
  const std::string path = "/proc/" + std::to_string(pid) + "/maps";
  UniqueFd maps(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!maps) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(maps.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // The file was opened by pid, so the text counts only if the task's process is still alive after
  // the last read.
  if (!taskIsAlive(task)) return std::nullopt;

  std::vector<RegionRecord> records;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = std::min(rest.find('\n'), rest.size());
    if (auto record = parseMapsLine(rest.substr(0, end))) records.push_back(std::move(*record));
    // A last line without a line feed has `end` at the size, so the step past the line feed is
    // capped to stay inside the view.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return records;
}

}  // namespace vorne::memory
