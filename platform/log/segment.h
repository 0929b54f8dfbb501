#pragma once
// Inside the library: a writer process's segment, the memory-mapped file its
// entries are recorded in.
//
// Recording an entry is a copy into a MAP_SHARED mapping of the segment file:
// no system call, and once the copy is done the bytes are in the page cache,
// so the entry survives the writer being killed at once. While it lives, the
// writer holds an exclusive flock on its segment; a segment nobody holds is a
// dead writer's, and the next writer to start folds its entries into the main
// log and removes it. A full segment is folded by its own writer, which then
// fills it again from the start: keeping the one mapping spares every entry
// the first-touch cost of fresh pages.
//
// Layout: the 8-byte file mark "VLOGSEG1", the fold count (64 bits, odd while
// a fold is under way), the main log's size when the fold began, the bytes of
// lines a fold passed over as already in the log, 32 bytes of zeros, then the entries' JSON lines, each
// with its line break, as they go into the main log. The line break is stored
// last (the rest of the file is zeros, and a JSON line holds neither a zero
// byte nor a line break), so what a reader takes is the text up to the last
// line break before the first zero byte: a line being written now, or when
// its writer died, is not part of it. A reader that sees the fold count of
// any segment change while it reads the log and the segments reads again. A
// fold cut short (the kernel ends a write at a page when its writer is
// killed) leaves its count odd; readers and the next fold then pass over the
// lines that reached the log (found from the recorded position on), so a
// line is neither lost nor shown twice, and the cut line stays one malformed
// line in the log.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/unique_fd.h"

namespace vorne::log::internal {

inline constexpr std::size_t kSegmentSize = std::size_t{1} << 20;
inline constexpr std::size_t kSegmentHeaderSize = 64;
// The longest line a segment takes; a longer one is appended to the main log directly.
inline constexpr std::size_t kLongestRecordedLine = kSegmentSize - kSegmentHeaderSize - 1;

class Segment {
 public:
  // A new segment in `folder` (its writer's own), held for this process;
  // null when none can be made there (no room, no right).
  static std::unique_ptr<Segment> create(int folder);
  ~Segment();
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  // Records the concatenation of `pieces` (no line break, no zero byte) as
  // one line; false when the segment has no room left for it. Callers
  // serialise appends.
  bool append(std::initializer_list<std::string_view> pieces) noexcept;

  // Appends the lines to `mainLog` and empties the segment for more. False
  // (lines kept) when they could not all be appended.
  bool fold(int mainLog) noexcept;

  // fold(), then removes the segment: the writer is done with it.
  void foldAndRemove(int mainLog) noexcept;

  // The segment file was removed (the log cleared under the writer).
  bool removed() const;

  // In a child process after fork: the mapping was not inherited
  // (MADV_DONTFORK), and the lock stays the parent's.
  void abandonAfterFork();

 private:
  Segment(UniqueFd folder, UniqueFd file, std::string name, char* base);

  UniqueFd folder_;
  UniqueFd file_;
  std::string name_;
  char* base_;
  std::size_t used_ = kSegmentHeaderSize;
};

// Whether `name` is one a writer gives its segments.
bool isSegmentName(std::string_view name);

// The fold count of the segment open at `fd`; std::nullopt when unreadable.
std::optional<std::uint64_t> foldCount(int fd);

// Calls `line` for each recorded line of the segment open at `fd` (read with
// pread, so a writer shrinking the file cannot fault the reader) that is not
// yet in `mainLog` (its log open for reading, or -1); false when the file is
// not a segment.
bool forEachSegmentLine(int fd, int mainLog, const std::function<void(std::string_view)>& line);

// Folds every segment in `folder` whose writer is gone into `mainLog` and
// removes it. A segment counts only when it is a regular file with one link,
// owned by `owner` when one is given.
void foldDeadSegments(int folder, int mainLog, std::optional<uid_t> owner);

}  // namespace vorne::log::internal
