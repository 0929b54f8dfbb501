/*
 * Builds the stored JSON line in pieces by appending text directly. The process and handle pieces
 * are separate strings that depend only on their own arguments, so they can be made ahead and
 * reused, while the time and the entry fields change with each entry. Each piece after the time
 * starts with a comma and only the last closes the object, so they must be joined in the order the
 * header gives. Strings from outside go through appendJsonString, which checks for UTF-8 before it
 * escapes.
 */
#include "platform/log/line.h"

#include <charconv>

#include "platform/json/json.h"
#include "platform/log/entry.h"

namespace vorne::log::internal {

namespace {

// Fills from the right and pads with zeros: value 7 with count 2 gives "07". No terminator is
// written.
void putDigits(char* out, unsigned value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's
// civil_from_days): gmtime_r would take the time-zone lock on every entry.
void civilFromDays(long long days, long long& year, unsigned& month, unsigned& day) {
  // Counts from 0000-03-01 instead, so that a leap day falls at the end of its year. Day 0 becomes
  // 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of that year. The shifted
  // month is then 10, which gives January 1, and the year is 369 + 1600 + 1 = 1970.
  days += 719468;
  // An era is 400 years, or 146097 days. Division truncates toward zero, so negative days are
  // lowered first to round down; day -1 then belongs to era -1, not 0.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  // January and February end the shifted year, so they belong to the next calendar year.
  year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    // Only the second byte has a narrower range. After E0 and F0 a lower one would be an overlong
    // form, after ED a higher one a surrogate, and after F4 a higher one a value above U+10FFFF.
    // C0 and C1 start only overlong forms, so two-byte sequences begin at C2.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before its later bytes are read.
    if (size - i < length) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == '/'; }

// Copies unescaped stretches whole; `run` marks where the current one starts. For "a/b" it appends
// "a" and then "\/", sets `run` to 2, and the append after the loop adds "b".
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needsEscape(c)) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
}

void appendUnsigned(std::string& out, unsigned long long value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

std::string_view privacyName(Privacy privacy) { return privacy == Privacy::Private ? "private" : "public"; }

}  // namespace

void formatTime(const timespec& time, char (&text)[kTimeTextSize]) {
  long long seconds = time.tv_sec;
  long long days = seconds / 86400;
  long long secondOfDay = seconds % 86400;
  // For times before 1970 the remainder is negative. Second -1 gives day 0 and remainder -1,
  // corrected to day -1 and 86399, which is 1969-12-31T23:59:59.
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  long long year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  putDigits(text, static_cast<unsigned>(year), 4);
  text[4] = '-';
  putDigits(text + 5, month, 2);
  text[7] = '-';
  putDigits(text + 8, day, 2);
  text[10] = 'T';
  putDigits(text + 11, static_cast<unsigned>(secondOfDay / 3600), 2);
  text[13] = ':';
  putDigits(text + 14, static_cast<unsigned>(secondOfDay / 60 % 60), 2);
  text[16] = ':';
  putDigits(text + 17, static_cast<unsigned>(secondOfDay % 60), 2);
  text[19] = '.';
  putDigits(text + 20, static_cast<unsigned>(time.tv_nsec / 1000), 6);
  text[26] = 'Z';
}

void appendJsonString(std::string& out, std::string_view text) {
  if (isUtf8(text)) {
    appendEscaped(out, text);
    return;
  }
  // Rare: let the JSON library replace what is not UTF-8 exactly as json::write does.
  const std::string quoted = json::write(json::Json(std::string(text)));
  // Drops the quotes that the library puts around the string, because the callers write their own.
  out.append(quoted, 1, quoted.size() - 2);
}

std::string processFields(pid_t pid, std::string_view process) {
  std::string out = ",\"pid\":";
  // The pid must not be negative, as the cast would turn it into a huge number.
  appendUnsigned(out, static_cast<unsigned long long>(pid));
  out += ",\"process\":\"";
  appendJsonString(out, process);
  out += '"';
  return out;
}

std::string handleFields(std::string_view subsystem, std::string_view category) {
  std::string out = ",\"subsystem\":\"";
  appendJsonString(out, subsystem);
  out += "\",\"category\":\"";
  appendJsonString(out, category);
  out += '"';
  return out;
}

void appendEntryFields(std::string& out, Type type, Privacy privacy, std::string_view message,
                       const std::optional<SignpostFields>& signpost) {
  out += ",\"type\":\"";
  out += typeName(type);
  out += "\",\"privacy\":\"";
  out += privacyName(privacy);
  out += "\",\"message\":\"";
  appendJsonString(out, message);
  out += '"';
  if (signpost) {
    out += ",\"signpost\":\"";
    out += signpost->kind == SignpostKind::Begin ? "begin" : "end";
    out += "\",\"signpost_name\":\"";
    appendJsonString(out, signpost->name);
    out += "\",\"signpost_id\":";
    appendUnsigned(out, signpost->id);
  }
  // Closes the object that kLineStart opened, so nothing may be appended to it after this call.
  out += '}';
}

}  // namespace vorne::log::internal
