/*
 * Tells whether given texts or byte strings occur in a block of bytes or in a file. Each pattern
 * is viewed as a byte span and searched for from the end of the content; naiveMatch does this for
 * a whole list, and the all, any, count and name answers are read off its result. The file
 * variants first load the content through readFileData, where the size bound is applied, and then
 * call the in-memory ones. A file that is not loaded gives a negative answer even for an empty
 * list, which loaded content would satisfy. No state is kept between calls.
 */
#include "engine/utilities/matching/byte_patterns.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <span>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/file_reading/regular_file.h"
#include "engine/utilities/paths/file_listing.h"
#include "framework/runtime/utilities/tilde.h"

namespace valdrin::engine::FileSystemUtils {
namespace {

// The short name of a value's kind, for the unexpected-pattern line.
const char* kindName(const vorne::Value& value) {
  // There is no default label, so a compiler that checks enum switches can report a kind added
  // later; the return after the switch covers values outside the enum.
  switch (value.type()) {
    case vorne::Value::Type::Null: return "Null";
    case vorne::Value::Type::Boolean: return "Bool";
    case vorne::Value::Type::Integer: return "Int";
    case vorne::Value::Type::Unsigned: return "UInt";
    case vorne::Value::Type::Real: return "Double";
    case vorne::Value::Type::String: return "String";
    case vorne::Value::Type::Date: return "Date";
    case vorne::Value::Type::Data: return "Data";
    case vorne::Value::Type::Array: return "Array";
    case vorne::Value::Type::Dictionary: return "Dictionary";
  }
  return "Unknown";
}

// The bytes a pattern stands for; none for a pattern of another kind.
std::optional<std::span<const std::uint8_t>> patternBytes(const Pattern& pattern) {
  // The spans borrow the pattern's storage and copy nothing, so they may be used only while the
  // pattern lives unchanged.
  if (const auto* text = pattern.asString()) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  }
  if (const auto* bytes = pattern.asData()) return std::span<const std::uint8_t>(*bytes);
  return std::nullopt;
}

// Whether `needle` occurs in `haystack`, looking from the end: the last
// occurrence is found first, and only whether there is one counts.
bool occursSearchingBackwards(std::span<const std::uint8_t> haystack, std::span<const std::uint8_t> needle) {
  // std::search reports an empty needle as found at once, so without this test an empty pattern
  // would match every content.
  if (needle.empty() || needle.size() > haystack.size()) return false;
  // Both sides are reversed, so a hit means the same as in a forward search: "abc" in "xabc"
  // becomes "cba" in "cbax". The searcher refers to the needle's bytes and is built anew for each
  // pattern.
  const std::boyer_moore_horspool_searcher searcher(needle.rbegin(), needle.rend());
  return std::search(haystack.rbegin(), haystack.rend(), searcher) != haystack.rend();
}

// stat follows links, so a link to a folder counts as a folder; a path that cannot be examined
// does not.
bool isFolder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A link whose target is missing does not exist here, because stat looks at the target.
bool exists(const std::string& path) {
  if (path.empty()) return false;
  struct stat status {};
  return ::stat(expandingTildeInPath(path).c_str(), &status) == 0;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
std::string lastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

bool dataContainsPattern(const vorne::Data& data, const Pattern& pattern) {
  const auto bytes = patternBytes(pattern);
  // An unusable pattern is a miss, not a failure of the list: the others are still tested, but
  // allMatched can no longer hold.
  if (!bytes) {
    logError(std::string("unexpected type received ") + kindName(pattern) + ")");
    return false;
  }
  return occursSearchingBackwards(data, *bytes);
}

NaiveYaraResult naiveMatch(const vorne::Data& data, const PatternList& strings) {
  NaiveYaraResult result{strings, {}};
  // Positions are recorded, not distinct patterns, so a pattern listed twice counts twice. That
  // keeps the comparison with the list's size in allMatched correct.
  for (std::size_t index = 0; index < strings.size(); ++index) {
    if (dataContainsPattern(data, strings[index])) result.matchingIndices.push_back(index);
  }
  return result;
}

bool dataContainsAll(const vorne::Data& data, const PatternList& patterns, std::uint64_t, std::uint64_t) {
  return naiveMatch(data, patterns).allMatched();
}

bool dataContainsAny(const vorne::Data& data, const PatternList& patterns, std::uint64_t, std::uint64_t) {
  return naiveMatch(data, patterns).anyMatched();
}

std::size_t countOfPatternsFound(const vorne::Data& data, const PatternList& patterns, std::uint64_t,
                                 std::uint64_t) {
  return naiveMatch(data, patterns).matchCount();
}

std::vector<std::string> matchingSignatureNames(const vorne::Data& data, const SignatureTable& signatures,
                                                std::uint64_t, std::uint64_t) {
  std::vector<std::string> names;
  // The table is a std::map, so the names come out sorted, whatever order they were written in.
  for (const auto& [name, patterns] : signatures) {
    if (naiveMatch(data, patterns).allMatched()) names.push_back(name);
  }
  return names;
}

std::optional<vorne::Data> readFileData(const std::string& path, std::uint64_t, std::uint64_t maxFileSize) {
  const std::string expanded = expandingTildeInPath(path);
  auto file = reading::openRegularFile(expanded);
  if (!file) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(file->status.st_size);
  // The bound is exclusive: 10 bytes pass a bound of 11 but not 10, and a bound of 0 refuses even
  // an empty file.
  if (size >= maxFileSize) return std::nullopt;
  // Only the size that passed the bound is read, even when the file grows.
  auto content = reading::readUpTo(file->fd.get(), size);
  // An empty file gives present but empty data and does not count as a read error.
  if (!content) logError("Error reading data of file " + lastComponent(expanded));
  return content;
}

bool fileContainsAll(const std::string& path, const PatternList& patterns, std::uint64_t reservedSize,
                     std::uint64_t maxFileSize) {
  const auto content = readFileData(path, reservedSize, maxFileSize);
  // The bound is not passed on, since readFileData has already applied it.
  return content && dataContainsAll(*content, patterns);
}

bool fileContainsAny(const std::string& path, const PatternList& patterns, std::uint64_t reservedSize,
                     std::uint64_t maxFileSize) {
  const auto content = readFileData(path, reservedSize, maxFileSize);
  return content && dataContainsAny(*content, patterns);
}

std::size_t countOfPatternsFoundInFile(const std::string& path, const PatternList& patterns,
                                       std::uint64_t reservedSize, std::uint64_t maxFileSize) {
  const auto content = readFileData(path, reservedSize, maxFileSize);
  return content ? countOfPatternsFound(*content, patterns) : 0;
}

std::vector<std::string> matchingSignatureNamesInFile(const std::string& path, const SignatureTable& signatures,
                                                      std::uint64_t reservedSize, std::uint64_t maxFileSize) {
  const auto content = readFileData(path, reservedSize, maxFileSize);
  if (!content) return {};
  return matchingSignatureNames(*content, signatures);
}

FoundFile findFileContainingAll(const std::string& directory, const PatternList& patterns,
                                std::uint64_t maxFileSize) {
  // The entries are relative to the folder, which is joined on as given; a tilde in it therefore
  // stays in the returned path.
  for (const auto& entry : recursiveContents(directory)) {
    std::string path = directory + "/" + entry;
    // isFolder does not expand a tilde itself, unlike the file matcher below, so it needs the
    // expanded path.
    if (isFolder(expandingTildeInPath(path))) continue;
    if (fileContainsAll(path, patterns, 0, maxFileSize)) return {true, std::move(path)};
  }
  return {false, ""};
}

std::optional<vorne::Data> readBytes(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  if (!exists(path)) return std::nullopt;
  auto file = reading::openRegularFile(path);
  if (!file) return std::nullopt;
  // The range is checked before the cast: an offset of 2^63 does not fit the signed off_t and
  // would not arrive as the same position.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      ::lseek(file->fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::nullopt;
  }
  // Reading continues from the position just set. Seeking past the end is allowed, so such an
  // offset gives empty data and not nothing.
  return reading::readUpTo(file->fd.get(), length);
}

}  // namespace valdrin::engine::FileSystemUtils
