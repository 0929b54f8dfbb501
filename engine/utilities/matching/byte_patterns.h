#pragma once
// Byte-pattern matching without a rule engine: the families confirm most
// detections by looking for fixed texts or byte strings in a file. Each
// pattern is searched for on its own in the whole content; every pattern of a
// list is tested, there is no early stop.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/value.h"

namespace valdrin::engine::FileSystemUtils {

// A text (matched as its UTF-8 bytes) or a byte list (vorne::Data). A value
// of any other kind matches nothing and logs "unexpected type received <kind>)".
using Pattern = vorne::Value;
using PatternList = std::vector<Pattern>;
// A name and the patterns that must all occur for it.
using SignatureTable = std::map<std::string, PatternList>;

// The size bound that lets every file through.
inline constexpr std::uint64_t kAnyFileSize = std::numeric_limits<std::uint64_t>::max();

// The outcome of matching one pattern list against one content.
struct NaiveYaraResult {
  PatternList strings;                      // the pattern list as given
  std::vector<std::size_t> matchingIndices;  // positions in `strings` that occur, ascending

  std::size_t matchCount() const { return matchingIndices.size(); }
  bool anyMatched() const { return matchCount() > 0; }
  // An empty pattern list counts as fully matched.
  bool allMatched() const { return matchCount() == strings.size(); }
};

// Whether the pattern's bytes occur in the content, searched from its end.
// An empty pattern identifies nothing and occurs nowhere.
bool dataContainsPattern(const vorne::Data& data, const Pattern& pattern);

NaiveYaraResult naiveMatch(const vorne::Data& data, const PatternList& strings);

// In every matcher below, `reservedSize` is accepted and never read. The
// content ones also accept `maxFileSize` without reading it; the file ones
// read a file only when its size is strictly below it.
bool dataContainsAll(const vorne::Data& data, const PatternList& patterns, std::uint64_t reservedSize = 0,
                     std::uint64_t maxFileSize = kAnyFileSize);
bool dataContainsAny(const vorne::Data& data, const PatternList& patterns, std::uint64_t reservedSize = 0,
                     std::uint64_t maxFileSize = kAnyFileSize);
std::size_t countOfPatternsFound(const vorne::Data& data, const PatternList& patterns,
                                 std::uint64_t reservedSize = 0, std::uint64_t maxFileSize = kAnyFileSize);
// The names whose patterns all occur (a name with no patterns always does), in
// the table's order.
std::vector<std::string> matchingSignatureNames(const vorne::Data& data, const SignatureTable& signatures,
                                                std::uint64_t reservedSize = 0,
                                                std::uint64_t maxFileSize = kAnyFileSize);

// The content of the regular file at the tilde-expanded path (a link is
// followed) when its size is below `maxFileSize`. Nothing, silently, when the
// file cannot be opened, is no regular file (a FIFO, socket or device is never
// waited on) or is too big; nothing, with "Error reading data of file <name>"
// logged, when a read fails.
std::optional<vorne::Data> readFileData(const std::string& path, std::uint64_t reservedSize = 0,
                                        std::uint64_t maxFileSize = kAnyFileSize);

// The content matchers over readFileData: false, 0 or no names when the file
// is not read.
bool fileContainsAll(const std::string& path, const PatternList& patterns, std::uint64_t reservedSize = 0,
                     std::uint64_t maxFileSize = kAnyFileSize);
bool fileContainsAny(const std::string& path, const PatternList& patterns, std::uint64_t reservedSize = 0,
                     std::uint64_t maxFileSize = kAnyFileSize);
std::size_t countOfPatternsFoundInFile(const std::string& path, const PatternList& patterns,
                                       std::uint64_t reservedSize = 0, std::uint64_t maxFileSize = kAnyFileSize);
std::vector<std::string> matchingSignatureNamesInFile(const std::string& path, const SignatureTable& signatures,
                                                      std::uint64_t reservedSize = 0,
                                                      std::uint64_t maxFileSize = kAnyFileSize);

struct FoundFile {
  bool found = false;
  std::string path;  // the folder as given, "/" and the entry; "" when none
};

// The first item of the folder's recursive listing (a folder before what it
// holds, names in order; links listed, never entered) that is not a folder
// and for which fileContainsAll holds with `maxFileSize`.
FoundFile findFileContainingAll(const std::string& directory, const PatternList& patterns,
                                std::uint64_t maxFileSize);

// Up to `length` bytes from `offset` of the regular file at the path as given
// (no tilde expansion): fewer near its end, none past it. Nothing when nothing
// exists at the path, it cannot be opened as a regular file, or the seek
// (an offset beyond the largest file offset) or a read fails.
std::optional<vorne::Data> readBytes(const std::string& path, std::uint64_t offset, std::uint64_t length);

}  // namespace valdrin::engine::FileSystemUtils
