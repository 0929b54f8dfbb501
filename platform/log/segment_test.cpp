// A fold cut short by a kill: the log holds part of the segment's lines (the
// kernel ends a killed writer's write at a page), the segment all of them
// with an odd fold count. Readers and the next fold must show every line once.

#include "platform/log/segment.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/log/entry.h"
#include "platform/log/reader.h"

namespace vorne::log::internal {
namespace {

std::string storedLine(int index) {
  Entry entry;
  entry.time = "2024-05-01T10:00:00.00000" + std::to_string(index) + "Z";
  entry.pid = 7;
  entry.process = "writer";
  entry.subsystem = "s";
  entry.category = "c";
  entry.message = "line " + std::to_string(index);
  return encodeEntry(entry);
}

std::vector<std::string> messagesIn(const std::string& path) {
  std::vector<std::string> messages;
  for (const auto& entry : readEntries(path).entries) messages.push_back(entry.message);
  return messages;
}

TEST(SegmentFold, AFoldCutShortIsCompletedWithoutLosingOrRepeatingALine) {
  const std::string lines = storedLine(1) + "\n" + storedLine(2) + "\n" + storedLine(3) + "\n";
  const std::size_t firstLine = storedLine(1).size() + 1;
  const struct {
    const char* name;
    std::size_t reached;  // bytes of the lines the cut fold got into the log
  } cases[] = {
      {"nothing reached the log", 0},
      {"cut in the first line", 10},
      {"cut right after the first line", firstLine},
      {"cut in the second line", firstLine + 20},
      {"every byte reached the log", lines.size()},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    char pattern[] = "/tmp/vorne-segment-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string log = folder + "/system.log";
    const std::string segments = log + ".segments";
    ASSERT_EQ(::mkdir(segments.c_str(), 0700), 0);
    // Another writer's line before the fold, and after it (the cut left no line break).
    const std::string before = storedLine(0) + "\n";
    std::ofstream(log) << before << lines.substr(0, testCase.reached) << storedLine(4) << "\n";

    UniqueFd folderFd(::open(segments.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    {
      auto segment = Segment::create(folderFd.get());
      ASSERT_TRUE(segment);
      for (int i = 1; i <= 3; ++i) ASSERT_TRUE(segment->append({storedLine(i)}));
    }  // its writer is gone
    std::string name;
    for (const auto& item : std::filesystem::directory_iterator(segments)) name = item.path();
    UniqueFd segmentFd(::open(name.c_str(), O_RDWR | O_CLOEXEC));
    const std::uint64_t header[3] = {1 /* odd: a fold under way */, before.size(), 0};
    ASSERT_EQ(::pwrite(segmentFd.get(), header, sizeof header, 8), static_cast<ssize_t>(sizeof header));

    const auto expected = ::testing::ElementsAre("line 0", "line 1", "line 2", "line 3", "line 4");
    EXPECT_THAT(messagesIn(log), expected);
    UniqueFd logFd(::open(log.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    foldDeadSegments(folderFd.get(), logFd.get(), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(segments));
    EXPECT_THAT(messagesIn(log), expected);
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace vorne::log::internal
