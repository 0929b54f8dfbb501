#pragma once
// The quarantine library of the Vorne machine: the record a downloading
// program leaves on a file, kept in the extended attribute
// "com.orvel.quarantine" (on Linux "user.com.orvel.quarantine", see
// platform/xattr).
//
// The record is one line of text with four fields separated by ";":
//   flags;time;agent;event
// flags: the quarantine flags in lower-case hex, at least four digits
//        ("0041"); time: seconds since 1970 in lower-case hex, eight digits;
// agent: the name of the program that set the record; event: an event
// identifier (a UUID text, may be empty). Agent and event never hold ";",
// NUL or line breaks; a reader accepts a record of the flags field alone.
//
// Calls answer 0 on success, kNotQuarantined when the item has no record,
// kMalformedRecord for a record that cannot be read, or an errno value.
// The item itself is read and written, never the target of a symbolic link.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorne::quarantine {

inline constexpr const char* kAttributeName = "com.orvel.quarantine";
inline constexpr int kNotQuarantined = -1;
inline constexpr int kMalformedRecord = -2;
// Longest record text accepted when reading.
inline constexpr std::size_t kMaximumRecordSize = 4096;

struct Record {
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::string agent;
  std::string eventIdentifier;

  std::string text() const;
  static std::optional<Record> parse(std::string_view text);
  // A new record: no flags, the current time, this program as agent and a
  // new event identifier.
  static Record fresh();

  friend bool operator==(const Record&, const Record&) = default;
};

// The quarantine information of one item, read or made, then applied.
class QuarantineFile {
 public:
  QuarantineFile() : record_(Record::fresh()) {}

  // Reads the item's record. Without one (kNotQuarantined) or on failure the
  // object keeps a fresh record, so it can still be applied.
  int initWithPath(const std::string& path);

  std::uint32_t flags() const { return record_.flags; }
  void setFlags(std::uint32_t flags) { record_.flags = flags; }
  const Record& record() const { return record_; }

  int applyToPath(const std::string& path) const;

 private:
  Record record_;
};

// The library's text for a result code.
std::string errorText(int code);

}  // namespace vorne::quarantine
