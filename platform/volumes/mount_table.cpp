/*
 * Turns the text of the kernel's mount table into entries, one line at a time. Reading the table
 * hands each line to the line parser, which splits it at whitespace, looks for the lone "-" that
 * ends the optional fields, and counts the type and source from there. Paths are unescaped only
 * after the split, so a space inside a mount point cannot shift the fields. Nothing is kept
 * between calls.
 */
#include "platform/volumes/mount_table.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace vorne {
namespace {

// The kernel writes space, tab, newline and backslash in paths as \ooo.
std::string decodeMountPath(const std::string& field) {
  // A backslash without three octal digits after it is copied as it stands. In "My\040Disk" the
  // digits 040 give 32, a space, and i skips them.
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool parseNumber(std::string_view text, unsigned& value) {
  const auto* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  // The number must fill the whole text: empty text, trailing characters and values too large for
  // unsigned all fail.
  return result.ec == std::errc() && result.ptr == end;
}

// Compares whole items, so "errors=remount-ro" does not count as "ro".
bool hasOption(const std::string& options, const std::string& option) {
  std::stringstream stream(options);
  std::string item;
  while (std::getline(stream, item, ',')) {
    if (item == option) return true;
  }
  return false;
}

}  // namespace

std::optional<MountEntry> parseMountInfoLine(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> fields;
  std::string field;
  while (stream >> field) fields.push_back(field);
  // id parent major:minor root mount-point options [optional...] - type source super-options
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  // The type and the source follow the separator; the super options may be
  // empty, in which case the stream gives no field for them.
  if (fields.size() < 6 || separator + 3 > fields.size()) return std::nullopt;
  MountEntry entry;
  const auto& device = fields[2];
  const auto colon = device.find(':');
  if (colon == std::string::npos || !parseNumber(std::string_view(device).substr(0, colon), entry.major) ||
      !parseNumber(std::string_view(device).substr(colon + 1), entry.minor)) {
    return std::nullopt;
  }
  entry.mountPoint = decodeMountPath(fields[4]);
  if (entry.mountPoint.empty() || entry.mountPoint[0] != '/') return std::nullopt;
  entry.fileSystemType = fields[separator + 1];
  entry.source = decodeMountPath(fields[separator + 2]);
  const std::string& mountOptions = fields[5];
  const std::string superOptions = separator + 3 < fields.size() ? fields[separator + 3] : std::string();
  if (hasOption(mountOptions, "ro") || hasOption(superOptions, "ro")) {
    entry.readOnly = true;
  } else if (hasOption(mountOptions, "rw")) {
    entry.readOnly = false;
  }
  return entry;
}

std::optional<std::vector<MountEntry>> readMountTable(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::vector<MountEntry> entries;
  std::string line;
  while (std::getline(file, line)) {
    if (auto entry = parseMountInfoLine(line)) entries.push_back(std::move(*entry));
  }
  // Reaching the end of the file does not set bad(); a real read error does, and then the entries
  // gathered so far are dropped rather than passed off as the full table.
  if (file.bad()) return std::nullopt;
  return entries;
}

}  // namespace vorne
