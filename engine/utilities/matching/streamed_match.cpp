/*
 * Reads a file piece by piece and strikes each pattern off a list once its bytes turn up; the
 * answer is yes when the list ends up empty. Between pieces only a short tail is carried over, so
 * memory use does not grow with the size of the file.
 */
#include "engine/utilities/matching/streamed_match.h"

#include <algorithm>
#include <functional>
#include <span>
#include <vector>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/file_reading/regular_file.h"

namespace valdrin::engine {
namespace {

constexpr std::uint64_t kStreamPieceSize = 256 * 1024;

// The span points into the pattern itself and is valid only as long as the pattern is. An empty
// span stands for an empty pattern as well as for a value of another kind.
std::span<const std::uint8_t> bytesOf(const vorne::Value& pattern) {
  if (const auto* text = pattern.asString()) {
    return {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()};
  }
  if (const auto* bytes = pattern.asData()) return *bytes;
  return {};
}

bool occursIn(std::span<const std::uint8_t> haystack, std::span<const std::uint8_t> needle) {
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  return std::search(haystack.begin(), haystack.end(), searcher) != haystack.end();
}

}  // namespace

bool fileContainsAllStreamed(const std::string& path, const FileSystemUtils::PatternList& patterns,
                             std::uint64_t maxFileSize) {
  std::vector<std::span<const std::uint8_t>> missing;
  std::size_t longest = 0;
  for (const auto& pattern : patterns) {
    const auto bytes = bytesOf(pattern);
    if (bytes.empty()) return false;
    missing.push_back(bytes);
    longest = std::max(longest, bytes.size());
  }
  auto file = reading::openRegularFile(path);
  if (!file) return false;
  auto left = static_cast<std::uint64_t>(file->status.st_size);
  if (left >= maxFileSize) return false;

  // Each piece is searched together with the last bytes of the one before, so
  // a marker that straddles two pieces is found.
  vorne::Data window;
  while (!missing.empty() && left > 0) {
    const auto piece = reading::readUpTo(file->fd.get(), std::min(left, kStreamPieceSize));
    if (!piece) {
      logError("Error reading data of file " + path.substr(path.rfind('/') + 1));
      return false;
    }
    // The file ended before the size taken at opening; left would not shrink any more and the loop
    // would not end.
    if (piece->empty()) break;
    left -= piece->size();
    window.insert(window.end(), piece->begin(), piece->end());
    std::erase_if(missing, [&](std::span<const std::uint8_t> needle) { return occursIn(window, needle); });
    // A match that straddles has at least one byte in the next piece, so longest - 1 bytes
    // suffice: for a longest pattern of 5 bytes, 4 are kept. longest cannot be 0 here, as an empty
    // pattern list never enters the loop.
    const std::size_t keep = std::min(window.size(), longest - 1);
    window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(keep));
  }
  return missing.empty();
}

}  // namespace valdrin::engine
