// The process-memory API against helper processes, inside a Vorne machine
// (its own pid namespace: nothing outside is visible or touched).
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/path_protocols.h"
#include "framework/system/memory/memory_error.h"
#include "framework/system/memory/memory_regions.h"
#include "framework/system/memory/process_memory_api.h"
#include "framework/system/memory/testing/memory_helper_process.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::MemoryHelperProcess;
using vorne::log::testing::CapturedLog;

constexpr const char* kMarker = "VALDRIN-MEMORY-TEST-MARKER";

// Casts to the concrete sequence because the tests need its inner() and cursor. The result is null
// if the API hands back another type.
std::shared_ptr<VDProcessMemoryRegions> regionsOf(pid_t pid) {
  return std::dynamic_pointer_cast<VDProcessMemoryRegions>(VDProcessMemoryAPI().getRegions(pid, 256));
}

// The end is exclusive, so an address equal to end() belongs to the following region, if there is
// one. Searching inner() leaves the sequence's cursor where it was.
std::shared_ptr<VDMemoryRegion> regionAt(const VDProcessMemoryRegions& regions, std::uint64_t address) {
  for (const auto& region : regions.inner()) {
    if (region->start() <= address && address < region->end()) return region;
  }
  return nullptr;
}

// Fails the test when the call returns normally or throws a MemErr of another case. Other
// exception types are not caught here.
template <typename Call>
void expectMemErr(MemErr::Case expected, Call call) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const MemErr& error) {
    EXPECT_EQ(error.errorCase(), expected) << error.what();
  }
}

TEST(MemoryMachine, MarkerPageIsAReadableTextRegion) {
  MemoryHelperProcess helper({"marker", kMarker});
  const auto regions = regionsOf(helper.pid());
  ASSERT_NE(regions, nullptr);
  const auto region = regionAt(*regions, helper.address());
  ASSERT_NE(region, nullptr);
  // The marker's address is the first byte of its region, which is why the reads below can expect
  // the text at offset zero.
  EXPECT_EQ(region->start(), helper.address());
  EXPECT_EQ(region->regionType(), "__TEXT");
  EXPECT_EQ(region->protections().description(), "r-x");
  EXPECT_EQ(region->file(), nullptr);

  const std::string marker(kMarker);
  // Asks for four times what the region holds to show that the read is cut to its size: for a
  // region of 4096 bytes, 16384 are requested and 4096 come back.
  const auto whole = region->getMemory(region->size() * 4);
  ASSERT_EQ(whole.size(), region->size());
  EXPECT_EQ(std::string(whole.begin(), whole.begin() + static_cast<long>(marker.size())), marker);
  // A request smaller than the region is honoured as given, so six bytes yield "VALDRI".
  const auto head = region->getMemory(6);
  EXPECT_EQ(std::string(head.begin(), head.end()), marker.substr(0, 6));
}

TEST(MemoryMachine, FileBackedRegionsNameTheirFile) {
  MemoryHelperProcess helper({"marker", kMarker});
  const auto regions = regionsOf(helper.pid());
  std::set<std::string> types;
  bool executableSeen = false;
  for (const auto& region : regions->inner()) {
    types.insert(region->regionType());
    const auto file = region->file();
    // Regions without a path have a null file, so the pointer is tested before the path is
    // compared.
    if (file && file->getPath() == MemoryHelperProcess::helperPath()) {
      executableSeen = true;
      EXPECT_THAT(region->regionType(), ::testing::AnyOf("__TEXT", "__DATA", "__DATA_CONST"));
    }
  }
  // Without this the test would pass even if the loop never met the executable.
  EXPECT_TRUE(executableSeen);
  EXPECT_THAT(types, Contains("Stack"));
  EXPECT_THAT(types, Contains("__DATA_CONST"));
}

TEST(MemoryMachine, IterationConsumesOneCursor) {
  MemoryHelperProcess helper({"marker", kMarker});
  const auto regions = regionsOf(helper.pid());
  const auto total = regions->inner().size();
  // With at least three regions, the loop still has two or more to visit after next() has taken
  // the first.
  ASSERT_GT(total, 2u);
  ASSERT_NE(regions->next(), nullptr);
  std::size_t looped = 0;
  for (const auto& region : *regions) {
    EXPECT_NE(region, nullptr);
    ++looped;
  }
  // The loop starts where next() stopped: of 30 regions, it would see 29.
  EXPECT_EQ(looped, total - 1);
  EXPECT_EQ(regions->next(), nullptr);
  std::size_t again = 0;
  for (const auto& region : *regions) {
    (void)region;
    ++again;
  }
  // begin() draws from the exhausted cursor, gets null and so equals end() at once.
  EXPECT_EQ(again, 0u);
  // Indexing is not iteration.
  EXPECT_EQ((*regions)[0]->start(), regions->inner()[0]->start());
  // The index total is one past the last region.
  EXPECT_THROW((*regions)[total], std::out_of_range);
}

TEST(MemoryMachine, ReadAfterTheProcessExitedIsABadPointer) {
  MemoryHelperProcess helper({"marker", kMarker});
  const auto regions = regionsOf(helper.pid());
  const auto region = regionAt(*regions, helper.address());
  ASSERT_NE(region, nullptr);
  const pid_t pid = helper.pid();
  // The regions were listed while the helper ran. Stopping it now leaves getMemory() with a task
  // whose process is gone.
  helper.stop();
  CapturedLog log;
  expectMemErr(MemErr::BadPtr, [&] { region->getMemory(16); });
  char address[32];
  // Repeats the format of the log line, uppercase hex without a prefix, so 0x7f00a000 is written
  // as 7F00A000.
  std::snprintf(address, sizeof address, "%llX", static_cast<unsigned long long>(region->start()));
  EXPECT_THAT(log.messages(), Contains("Bad data pointer in process " + std::to_string(pid) + ": " + address));
  // The snapshot stays usable.
  EXPECT_EQ(region->regionType(), "__TEXT");
}

TEST(MemoryMachine, NoSuchProcessHasNoTask) {
  MemoryHelperProcess helper({"marker", kMarker});
  const pid_t pid = helper.pid();
  helper.stop();
  CapturedLog log;
  expectMemErr(MemErr::KernErr, [&] { VDProcessMemoryAPI().getRegions(pid, 0); });
  expectMemErr(MemErr::KernErr, [&] { VDProcessMemoryAPI().getBinaryImages(pid); });
  // On Linux, error number 3 is ESRCH, meaning that no such process exists.
  EXPECT_THAT(log.messages(), Contains("task_for_pid failed: 3"));
}

TEST(MemoryMachine, BinaryImagesAreTheMappedElfFiles) {
  const auto libraries = MemoryHelperProcess::fixtureLibraries();
  std::vector<std::string> arguments{"libraries"};
  arguments.insert(arguments.end(), libraries.begin(), libraries.end());
  MemoryHelperProcess helper(arguments);
  const auto images = VDProcessMemoryAPI().getBinaryImages(helper.pid());
  std::vector<std::string> paths;
  for (const auto& image : images) {
    paths.push_back(image->path());
    // The display name is the last part of the path, so /usr/lib/libc.so.6 gives libc.so.6.
    EXPECT_EQ(image->displayName(), image->path().substr(image->path().rfind('/') + 1));
  }
  // Calling front() on an empty vector is undefined, so the test must stop here if nothing was
  // found.
  ASSERT_FALSE(paths.empty());
  // The executable is mapped below the libraries; each file appears once.
  EXPECT_EQ(paths.front(), MemoryHelperProcess::helperPath());
  // The set drops repeats, so equal sizes mean that no path occurs twice, although one ELF file is
  // usually mapped as several regions.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
  for (const auto& library : libraries) EXPECT_THAT(paths, Contains(library));
  EXPECT_THAT(paths, Contains(HasSubstr("libc.so")));
  // Bracketed kernel names such as [vdso] are no files and would fail this check.
  for (const auto& path : paths) EXPECT_EQ(path.front(), '/') << path;
}

}  // namespace
}  // namespace valdrin
