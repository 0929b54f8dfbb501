/*
 * Text operations on UTF-8 paths that never touch the files named. Splitting, replacing and
 * finding a parent work on bytes, while beginsWith, endsWith and substring convert to ICU's UTF-16
 * first. The prefix and suffix tests compose both texts and then judge the first occurrence alone.
 * The tilde functions take the home folder from the runtime's tilde helper, and both replacements
 * go through replacingAll.
 */
#include "engine/utilities/paths/path_text.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "framework/runtime/utilities/tilde.h"

namespace valdrin::engine {

namespace {

// Canonically equivalent texts have the same composed normal form, so a
// search over the composed forms finds what a canonical search finds.
icu::UnicodeString composed(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(text);
  // The status is checked before `nfc` is used, since a failed lookup gives no usable normalizer.
  // The text is then compared as it stands, uncomposed.
  if (U_FAILURE(status)) return utf16;
  icu::UnicodeString result = nfc->normalize(utf16, status);
  return U_FAILURE(status) ? utf16 : result;
}

// Where the first occurrence of `part` starts in `text`, or -1 (also for an empty part).
int32_t firstOccurrence(const icu::UnicodeString& text, const icu::UnicodeString& part) {
  if (part.isEmpty()) return -1;
  return text.indexOf(part);
}

}  // namespace

std::string internal::replacingAll(const std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  std::string result;
  std::size_t start = 0;
  // The search resumes after the match in the source, so inserted text is never searched again and
  // a `to` that contains `from` cannot loop. Matches do not overlap: "aaa" with "aa" replaced by
  // "b" gives "ba".
  for (std::size_t found; (found = text.find(from, start)) != std::string::npos; start = found + from.size()) {
    result.append(text, start, found - start).append(to);
  }
  result.append(text, start, std::string::npos);
  return result;
}

std::string tildeExpanded(const std::string& path) { return expandingTildeInPath(path); }

std::string parentPath(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // trailing slashes, but keep a lone "/"
  // For "/tmp/lock/" `end` drops from 10 to 9, the search back from 8 finds the slash at 4, and
  // "/tmp" remains. The empty path searches from 0 instead of wrapping below zero.
  const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash == std::string::npos) return "";
  std::size_t parentEnd = slash;
  while (parentEnd > 0 && path[parentEnd - 1] == '/') --parentEnd;
  // Nothing left before the slash means the parent is the root: "//a" finds the slash at 1 and
  // skips back to 0.
  return parentEnd == 0 ? "/" : path.substr(0, parentEnd);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool beginsWith(const std::string& text, const std::string& part) {
  // Composing both sides also means that a base letter alone does not match its accented form: "e"
  // is not found at the start of "e" plus a combining accent.
  return firstOccurrence(composed(text), composed(part)) == 0;
}

bool endsWith(const std::string& text, const std::string& part) {
  const icu::UnicodeString whole = composed(text);
  const icu::UnicodeString suffix = composed(part);
  const int32_t found = firstOccurrence(whole, suffix);
  // "abcabc" does not end with "abc" here: the first occurrence is at 0, and 0 + 3 is not 6.
  return found >= 0 && found + suffix.length() == whole.length();
}

std::string replacingHomeWithTilde(const std::string& text) {
  // An unknown home is an empty `from`, which replacingAll leaves alone, so no check is needed
  // here.
  return internal::replacingAll(text, currentUserHomeDirectory(), "~");
}

std::string replacingTildeWithHome(const std::string& text) {
  const std::string home = currentUserHomeDirectory();
  // Here the home is the replacement, so without this check an empty one would delete every "~".
  return home.empty() ? text : internal::replacingAll(text, "~", home);
}

std::vector<std::string> splitOnSlash(const std::string& text) { return splitOn(text, '/'); }

std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t found; (found = text.find(separator, start)) != std::string::npos; start = found + 1) {
    parts.push_back(text.substr(start, found - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::optional<std::string> substring(const std::string& text, Utf16Range range) {
  const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(text);
  const auto size = static_cast<std::size_t>(utf16.length());
  // Subtracting avoids the overflow that location + length could have: 1 plus the largest size_t
  // would wrap to 0 and pass. Once this holds, both ends also fit in int32_t.
  if (range.location > size || range.length > size - range.location) return std::nullopt;
  const auto start = static_cast<int32_t>(range.location);
  const auto end = static_cast<int32_t>(range.location + range.length);
  // A boundary between the two halves of a surrogate pair cuts a character.
  const auto cuts = [&](int32_t at) {
    return at > 0 && at < utf16.length() && U16_IS_LEAD(utf16.charAt(at - 1)) && U16_IS_TRAIL(utf16.charAt(at));
  };
  if (cuts(start) || cuts(end)) return std::nullopt;
  std::string result;
  utf16.tempSubStringBetween(start, end).toUTF8String(result);
  return result;
}

}  // namespace valdrin::engine
