/*
 * Checks the argument parser on hand-made areas, the kernel queries on the test's own process, and
 * their empty answers for a missing process. The live part opens a file and a socket pair first
 * and closes them after the query, since only open descriptors are listed.
 */
#include "engine/utilities/procinfo/process_kernel_info.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/process/process_info.h"

namespace valdrin::engine {
namespace {

// Builds an area: count in host order in the first 4 bytes, then rest, then zeros up to size. With
// size 0 nothing follows the text, so the area ends with its last byte.
std::vector<std::uint8_t> area(std::uint32_t count, std::string_view rest, std::size_t size = 64) {
  std::vector<std::uint8_t> bytes(std::max(size, rest.size() + 4), 0);
  std::memcpy(bytes.data(), &count, 4);
  std::memcpy(bytes.data() + 4, rest.data(), rest.size());
  return bytes;
}

TEST(ArgumentArea, WalksCountedArgumentsOnly) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NULs inside the texts, where a plain C string would end at the first
  // one. In the first case the three counted arguments are "prog", "" and "x"; "HOME=/root" comes
  // after them and is not reached.
  const struct {
    const char* what;
    std::vector<std::uint8_t> area;
    std::vector<std::string> expected;
  } cases[] = {
      {"an empty argument counts", area(3, "/bin/prog\0\0\0\0prog\0\0x\0HOME=/root\0"sv), {"prog", "", "x"}},
      {"an undecodable argument is left out yet counted", area(2, "/bin/prog\0\0prog\0\xff\xfe\0HOME=/\0"sv),
       {"prog"}},
      {"count 0", area(0, "/bin/prog\0\0prog\0"sv), {}},
      {"an unterminated rest is dropped", area(3, "/p\0a\0bb"sv, 0), {"a"}},
      {"the count beyond the buffer ends with the buffer", area(9, "/p\0a\0b\0"sv, 0), {"a", "b"}},
      {"too short for a count", {1, 0}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(argumentsFromArea(c.area), c.expected) << c.what;
}

TEST(ProcessKernelInfo, NameFieldWithoutNulIsReadToItsEnd) {
  vorne::proc_bsdinfo record{};
  // No NUL is left in the field, so only its size can end the read; the 'x' bytes in pbi_reserved2
  // would show up in the name if the read got that far.
  std::memset(record.pbi_name, 'n', sizeof record.pbi_name);
  std::memset(record.pbi_reserved2, 'x', sizeof record.pbi_reserved2);
  EXPECT_EQ(processName(record), std::string(sizeof record.pbi_name, 'n'));
}

// Only this test's own process is read: nothing else on the host is touched.
TEST(ProcessKernelInfo, ReadsThisProcess) {
  const pid_t self = ::getpid();
  const auto pids = listAllPids();
  EXPECT_NE(std::find(pids.begin(), pids.end(), self), pids.end());

  const auto record = bsdInfo(self);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pbi_ppid, static_cast<std::uint32_t>(::getppid()));
  const auto path = executablePath(self);
  ASSERT_TRUE(path);
  EXPECT_EQ(processName(*record), std::filesystem::path(*path).filename().string());
  const auto args = arguments(self);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(workingDirectory(self), std::filesystem::current_path().string());

  const auto file = std::filesystem::temp_directory_path() / ("procinfo-" + std::to_string(self));
  const int fd = ::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const auto open = openFilesAndSockets(self);
  EXPECT_NE(std::find(open.vnodes.begin(), open.vnodes.end(), file.string()), open.vnodes.end());
  // Both ends of the pair belong to this process and neither is bound, so each has an empty local
  // address. At least two are asked for, because the process may hold others.
  EXPECT_GE(std::count_if(open.sockets.begin(), open.sockets.end(),
                          [](const SocketInfo& s) { return s.type == SocketType::unix_ && s.localAddress == ""; }),
            2);
  ::close(pair[0]);
  ::close(pair[1]);
  ::close(fd);
  std::filesystem::remove(file);
}

TEST(ProcessKernelInfo, MissingProcessGivesDefaults) {
  // This is 67108863, above 4194304, the highest process id limit on 64-bit Linux.
  constexpr pid_t kMissing = 0x3ffffff;
  EXPECT_FALSE(bsdInfo(kMissing));
  EXPECT_FALSE(executablePath(kMissing));
  EXPECT_TRUE(arguments(kMissing).empty());
  EXPECT_FALSE(workingDirectory(kMissing));
  const auto open = openFilesAndSockets(kMissing);
  EXPECT_TRUE(open.vnodes.empty());
  EXPECT_TRUE(open.sockets.empty());
}

}  // namespace
}  // namespace valdrin::engine
