#include "plugins/Dalvex/crontab_reader.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <exception>
#include <optional>

#include "framework/files/path/path_api.h"
#include "framework/files/path/path_protocols.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/utilities/base64.h"
#include "framework/runtime/utilities/tilde.h"

namespace valdrin::dalvex {
namespace {

// One code point of UTF-8 text with where it lies.
struct CodePoint {
  UChar32 value;
  std::size_t begin;
  std::size_t end;
};

std::vector<CodePoint> codePoints(std::string_view text) {
  std::vector<CodePoint> points;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    const auto begin = offset;
    UChar32 value = 0;
    U8_NEXT(bytes, offset, length, value);
    points.push_back({value, static_cast<std::size_t>(begin), static_cast<std::size_t>(offset)});
  }
  return points;
}

bool isLineBreak(UChar32 c) {
  return c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespace(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

// Non-empty lines, split at every line-break character.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  for (const auto& point : codePoints(text)) {
    if (!isLineBreak(point.value)) continue;
    if (point.begin > start) result.push_back(text.substr(start, point.begin - start));
    start = point.end;
  }
  if (start < text.size()) result.push_back(text.substr(start));
  return result;
}

// The command: what follows the whitespace that ends the fifth field, or the
// last field of a line with fewer. Empty fields do not count.
std::optional<std::string_view> command(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (const auto& point : codePoints(line)) {
    if (!isWhitespace(point.value)) continue;
    if (point.begin > start) fields.push_back(line.substr(start, point.begin - start));
    start = point.end;
    if (fields.size() == 5) break;
  }
  if (start < line.size()) fields.push_back(line.substr(start));
  if (fields.empty()) return std::nullopt;
  return fields.back();
}

// The command's first token: whitespace ends it unless a backslash comes
// just before. Whitespace that leads the command (a command column padded
// with more than one blank) is skipped, as cron skips it.
std::string firstToken(std::string_view commandText) {
  std::string token;
  std::optional<UChar32> remembered;
  for (const auto& point : codePoints(commandText)) {
    const bool separates = isWhitespace(point.value) && (!remembered || *remembered != '\\');
    if (separates) {
      if (!token.empty()) break;
      continue;
    }
    token.append(commandText.substr(point.begin, point.end - point.begin));
    remembered = point.value;
  }
  return token;
}

}  // namespace

std::vector<std::string> crontabCommandPaths(std::string_view text) {
  std::vector<std::string> paths;
  for (const auto line : lines(text)) {
    const auto commandText = command(line);
    if (!commandText) continue;
    auto token = firstToken(*commandText);
    if (token.empty()) continue;
    std::erase(token, '\\');
    auto path = expandingTildeInPath(token);
    if (!path.starts_with('/')) continue;
    paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<std::string> crontabExecutables(const std::string& path) {
  try {
    const auto files = VDAPI().file();
    if (!files) return {};
    const auto content = files->getEntry(expandingTildeInPath(path))->asFile()->getContent();
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    if (!isValidUtf8(text)) return {};
    return crontabCommandPaths(text);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace valdrin::dalvex
