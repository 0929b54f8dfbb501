/*
 * Turns quarantine records into text and back, and moves that text to and from an item's extended
 * attribute. Reading fetches the attribute into a fixed buffer and parses it; writing formats the
 * held record and stores it. Numbers are parsed strictly, while the two name fields are cleaned of
 * separators in both directions. Failures come back as result codes: the library's own are
 * negative, so they cannot collide with errno values.
 */
#include "platform/quarantine/quarantine.h"

#include <errno.h>

#include <charconv>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/values/uuid.h"
#include "platform/xattr/xattr.h"

namespace vorne::quarantine {
namespace {

// Agent and event fields must not break the record's shape.
std::string cleanField(std::string_view text) {
  std::string clean;
  for (const char c : text) {
    if (c == ';' || c == '\0' || c == '\n' || c == '\r') continue;
    clean.push_back(c);
  }
  return clean;
}

std::optional<std::uint32_t> parseHex(std::string_view text) {
  // Eight hex digits are the most that 32 bits can hold, so a ninth is refused even when it is a
  // leading zero. The end check below refuses trailing characters, so "0x41" fails at the x.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string hex(std::uint32_t value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*x", width, value);
  return buffer;
}

}  // namespace

std::string Record::text() const {
  // The widths are minimums: flags 0x41 give "0041", while 0x12345 keeps its five digits. The
  // fields are public and may hold anything, so they are cleaned again here.
  return hex(flags, 4) + ";" + hex(time, 8) + ";" + cleanField(agent) + ";" + cleanField(eventIdentifier);
}

std::optional<Record> Record::parse(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Only the first three semicolons split; what remains becomes the last field. "0001;0;a;b;c"
  // gives the event "b;c", cleaned to "bc". Even empty text yields one field, so fields[0] exists.
  while (fields.size() < 3) {
    const auto semicolon = text.find(';', start);
    if (semicolon == std::string_view::npos) break;
    fields.push_back(text.substr(start, semicolon - start));
    start = semicolon + 1;
  }
  fields.push_back(text.substr(start));
  Record record;
  const auto flags = parseHex(fields[0]);
  if (!flags) return std::nullopt;
  record.flags = *flags;
  if (fields.size() > 1 && !fields[1].empty()) {
    const auto time = parseHex(fields[1]);
    if (!time) return std::nullopt;
    record.time = *time;
  }
  if (fields.size() > 2) record.agent = cleanField(fields[2]);
  if (fields.size() > 3) record.eventIdentifier = cleanField(fields[3]);
  return record;
}

Record Record::fresh() {
  Record record;
  record.time = static_cast<std::uint32_t>(std::time(nullptr));
  record.agent = cleanField(program_invocation_short_name);
  record.eventIdentifier = UUID::random().text();
  return record;
}

int QuarantineFile::initWithPath(const std::string& path) {
  // Set before anything can fail, so each early return leaves a usable record. It also drops
  // whatever flags the object held before.
  record_ = Record::fresh();
  char buffer[kMaximumRecordSize];
  const auto size = xattr::getxattr(path, kAttributeName, buffer, sizeof buffer, 0, xattr::kNoFollow);
  if (size < 0) {
    if (errno == xattr::kENOATTR) return kNotQuarantined;
    if (errno == ERANGE) return kMalformedRecord;
    return errno;
  }
  // The attribute's value carries no terminating NUL, so its size marks the end. A value of size
  // zero is malformed, since the flags field is then empty.
  const auto record = Record::parse(std::string_view(buffer, static_cast<std::size_t>(size)));
  if (!record) return kMalformedRecord;
  record_ = *record;
  return 0;
}

int QuarantineFile::applyToPath(const std::string& path) const {
  const auto text = record_.text();
  if (xattr::setxattr(path, kAttributeName, text.data(), text.size(), 0, xattr::kNoFollow) != 0) return errno;
  return 0;
}

std::string errorText(int code) {
  switch (code) {
    case 0:
      return "No error";
    case kNotQuarantined:
      return "The item is not quarantined";
    case kMalformedRecord:
      return "The quarantine record is malformed";
    default:
      return std::strerror(code);
  }
}

}  // namespace vorne::quarantine
