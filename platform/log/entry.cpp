/*
 * Converts log entries between three forms: the Entry struct, the stored JSON line and the line
 * shown to people. encodeEntry and parseEntry are a pair and must agree on member names and on the
 * words for type, privacy and signpost kind; parseEntry turns away a line that breaks this form
 * instead of filling gaps. formatEntry goes one way only, and passes the entry's text fields
 * through appendEscaped, since a parsed line may contain any characters.
 */
#include "platform/log/entry.h"

#include <cstdio>

#include "platform/json/json.h"

namespace vorne::log {

namespace {

// Indexed by the numeric value of Type, so the order here must follow the enumerators.
// typeFromName walks the same table, and its bound of 5 has to grow with it.
constexpr std::string_view kTypeNames[] = {"default", "debug", "info", "error", "fault"};

std::string_view privacyName(Privacy privacy) { return privacy == Privacy::Private ? "private" : "public"; }

std::string_view signpostKindName(SignpostKind kind) { return kind == SignpostKind::Begin ? "begin" : "end"; }

// Copies text for a terminal line: a line break or an escape sequence inside a
// message (file names come from folders malware controls) stays visible text.
void appendEscaped(std::string& out, std::string_view text) {
  // The loop variable is unsigned on purpose: where char is signed, the bytes of a UTF-8 character
  // would be negative, pass the test for c < 0x20 and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Doubling the backslash keeps the output unambiguous: a real line break shows as \n, while
      // a backslash followed by n in the text shows as \\n.
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

}  // namespace

std::string_view typeName(Type type) { return kTypeNames[static_cast<int>(type)]; }

std::optional<Type> typeFromName(std::string_view name) {
  for (int i = 0; i < 5; ++i) {
    if (kTypeNames[i] == name) return static_cast<Type>(i);
  }
  return std::nullopt;
}

std::string encodeEntry(const Entry& entry) {
  json::Json line = json::Json::object();
  line["time"] = entry.time;
  line["pid"] = entry.pid;
  line["process"] = entry.process;
  line["subsystem"] = entry.subsystem;
  line["category"] = entry.category;
  line["type"] = typeName(entry.type);
  line["privacy"] = privacyName(entry.privacy);
  line["message"] = entry.message;
  if (entry.signpost) {
    line["signpost"] = signpostKindName(*entry.signpost);
    line["signpost_name"] = entry.signpostName;
    line["signpost_id"] = entry.signpostId;
  }
  return json::write(line);
}

std::optional<Entry> parseEntry(std::string_view text, bool includePrivate) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object, so the next
  // check covers it too.
  const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
  if (!line.is_object()) return std::nullopt;
  // Gives a pointer into the parsed document, or null when the member is absent or not a string.
  // The pointers stay valid only while that document lives, so the entry takes copies.
  auto stringAt = [&](const char* key) -> const std::string* {
    auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* time = stringAt("time");
  const std::string* process = stringAt("process");
  const std::string* subsystem = stringAt("subsystem");
  const std::string* category = stringAt("category");
  const std::string* type = stringAt("type");
  const std::string* privacy = stringAt("privacy");
  const std::string* message = stringAt("message");
  auto pid = line.find("pid");
  if (!time || !process || !subsystem || !category || !type || !privacy || !message || pid == line.end() ||
      !pid->is_number_integer()) {
    return std::nullopt;
  }
  Entry entry;
  auto parsedType = typeFromName(*type);
  if (!parsedType) return std::nullopt;
  // Any word other than these two rejects the line; falling back to the default, Public, would
  // show text whose privacy is unknown.
  if (*privacy == "private") {
    entry.privacy = Privacy::Private;
  } else if (*privacy != "public") {
    return std::nullopt;
  }
  entry.time = *time;
  entry.pid = pid->get<std::int64_t>();
  entry.process = *process;
  entry.subsystem = *subsystem;
  entry.category = *category;
  entry.type = *parsedType;
  // Redaction happens while reading, so the original text never reaches the entry, and encoding
  // such an entry again stores the placeholder.
  entry.message = (entry.privacy == Privacy::Private && !includePrivate) ? kRedactedText : *message;
  // A signpost is all or nothing: once this member is a string, a missing name, a negative id or
  // an unknown kind rejects the whole line. Without it the other two members are ignored.
  if (const std::string* kind = stringAt("signpost")) {
    const std::string* name = stringAt("signpost_name");
    auto id = line.find("signpost_id");
    if (!name || id == line.end() || !id->is_number_unsigned()) return std::nullopt;
    if (*kind == "begin") {
      entry.signpost = SignpostKind::Begin;
    } else if (*kind == "end") {
      entry.signpost = SignpostKind::End;
    } else {
      return std::nullopt;
    }
    entry.signpostName = *name;
    entry.signpostId = id->get<SignpostId>();
  }
  return entry;
}

std::string formatEntry(const Entry& entry) {
  std::string out;
  if (entry.writerUid) out += "[uid " + std::to_string(*entry.writerUid) + "] ";
  appendEscaped(out, entry.time);
  out += ' ';
  appendEscaped(out, entry.process);
  out += '[' + std::to_string(entry.pid) + "] <";
  out += typeName(entry.type);
  out += "> [";
  appendEscaped(out, entry.subsystem);
  out += ':';
  appendEscaped(out, entry.category);
  out += "] ";
  if (entry.signpost) {
    out += "signpost ";
    out += signpostKindName(*entry.signpost);
    out += ' ';
    appendEscaped(out, entry.signpostName);
    out += " id=" + std::to_string(entry.signpostId);
    if (!entry.message.empty()) out += ": ";
  }
  appendEscaped(out, entry.message);
  return out;
}

}  // namespace vorne::log
