// The memory scan's choices over doubles of the process, memory and event
// APIs, with a real rule: which processes are looked at, which regions are
// read, and that a process is reported once.
#include "plugins/Hollarn/hollarn_memory_scan.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstddef>
#include <string_view>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsl/executor/testing/executor_doubles.h"
#include "framework/files/path/plugin_file.h"
#include "framework/files/yara/yara_matcher.h"
#include "framework/system/memory/process_memory_api.h"
#include "platform/process/system_daemons.h"

namespace valdrin::hollarn {
namespace {

using dsl::testing::DoublesHub;
using dsl::testing::JournalProcess;
using dsl::testing::newJournal;

// Both the rule in matcher_ and the bytes of a marked region are built from this text, so a marked
// region matches by construction.
const std::string kMarker = "HOLLARN-SCAN-TEST-MARK";

// An executable whose notarisation is scripted; none means the check fails.
class ScriptedExecutable : public VDPluginFile {
 public:
  ScriptedExecutable(const std::string& path, std::optional<bool> notarised)
      : VDPluginFile(path), notarised_(notarised) {}
  // An empty optional throws, which keeps a check that failed apart from one that answered no. The
  // table test expects a process whose check failed to be scanned and reported all the same.
  bool isNotarized() override {
    if (!notarised_) throw std::runtime_error("no ticket database");
    return *notarised_;
  }

 private:
  std::optional<bool> notarised_;
};

// The tests fill this by position, as in {"__TEXT", own, true, true} for marked and unreadable.
// Reordering the fields, or adding one before the end, would change what those rows mean.
struct RegionScript {
  std::string type;
  std::optional<std::string> file;  // the backing file's path
  bool marked = false;
  bool unreadable = false;
};

class ScriptedRegion : public VDPMemoryRegionViewProtocol {
 public:
  // The counter belongs to the ScriptedMemory that made the region and is shared by all its
  // regions, so a region must not outlive that object.
  ScriptedRegion(RegionScript script, int& reads) : script_(std::move(script)), reads_(reads) {}
  vorne::Data getMemory(std::uint64_t maxSize) override {
    EXPECT_LE(maxSize, kRegionReadLimit);
    // Counted before the throw below, so an attempt on an unreadable region is a read too.
    ++reads_;
    if (script_.unreadable) throw std::runtime_error("bad pointer");
    // An unmarked region holds 5 + 5 + 5 = 15 bytes and a marked one 5 + 22 + 5 = 32. The byte
    // bound test relies on the 15.
    const std::string bytes = "code " + (script_.marked ? kMarker : std::string("plain")) + " code";
    return vorne::Data(bytes.begin(), bytes.begin() + std::min<std::ptrdiff_t>(maxSize, bytes.size()));
  }
  std::string regionType() const override { return script_.type; }
  // Every region claims the same 0x1000 bytes, far more than getMemory returns. The byte bound
  // test expects "30 bytes read" after two regions, so it is returned bytes that count, not this
  // size.
  std::uint64_t start() const override { return 0x1000; }
  std::uint64_t end() const override { return 0x2000; }
  std::uint64_t size() const override { return 0x1000; }
  Protection protections() const override { return {}; }
  // Null stands for code that no file backs. Otherwise a new file object is made on each call, so
  // callers cannot tell files apart by pointer.
  std::shared_ptr<VDPluginPathProtocol> file() const override {
    return script_.file ? std::make_shared<VDPluginFile>(*script_.file) : nullptr;
  }

 private:
  RegionScript script_;
  int& reads_;
};

class ScriptedRegions : public VDPMemoryAPIRegionsProtocol {
 public:
  explicit ScriptedRegions(std::vector<std::shared_ptr<VDPMemoryRegionViewProtocol>> regions)
      : regions_(std::move(regions)) {}
  // Hands out each region once, then null for the end of the listing. There is no rewind: a second
  // pass needs a new object from getRegions.
  std::shared_ptr<VDPMemoryRegionViewProtocol> next() override {
    return next_ < regions_.size() ? regions_[next_++] : nullptr;
  }

 private:
  std::vector<std::shared_ptr<VDPMemoryRegionViewProtocol>> regions_;
  std::size_t next_ = 0;
};

class ScriptedMemory : public VDProcessMemoryAPI {
 public:
  std::map<std::int32_t, std::vector<RegionScript>> regions;  // no entry: the listing is refused
  std::set<std::int32_t> listed;
  int reads = 0;

  std::shared_ptr<VDPMemoryAPIRegionsProtocol> getRegions(std::int32_t forPid, unsigned options) override {
    EXPECT_EQ(options, kRegionListOptions);
    // Noted before the lookup can throw, so a process whose listing is refused still shows in
    // listed. Only processes that were never asked about are absent.
    listed.insert(forPid);
    const auto found = regions.find(forPid);
    if (found == regions.end()) throw std::runtime_error("task port refused");
    std::vector<std::shared_ptr<VDPMemoryRegionViewProtocol>> list;
    // Regions are built anew from the scripts on each call, so one test can scan the same
    // processes twice.
    for (const auto& script : found->second) list.push_back(std::make_shared<ScriptedRegion>(script, reads));
    return std::make_shared<ScriptedRegions>(std::move(list));
  }
  std::vector<std::shared_ptr<VDProcessBinaryImageProtocol>> getBinaryImages(std::int32_t) override { return {}; }
};

class NonPlatformProcesses : public ValdrinPluginProcessAPIProtocol {
 public:
  std::vector<std::shared_ptr<VDProcessProtocol>> processes;
  bool fails = false;
  std::shared_ptr<VDProcessProtocol> getProcess(std::int32_t) override { return nullptr; }
  // Checks that the caller asks for platform processes to be left out, but filters nothing itself:
  // whatever a test puts in the list is returned.
  std::vector<std::shared_ptr<VDProcessProtocol>> getAllProcesses(bool excludePlatform) override {
    EXPECT_TRUE(excludePlatform);
    if (fails) throw std::runtime_error("no pids");
    return processes;
  }
};

// Hands the scan the same two objects the tests hold, so processes and regions can be changed
// after the hub is built, and the counters read after a scan.
class ScanHub : public DoublesHub {
 public:
  explicit ScanHub(dsl::testing::Journal journal) : DoublesHub(std::move(journal)) {}
  std::shared_ptr<NonPlatformProcesses> processes = std::make_shared<NonPlatformProcesses>();
  std::shared_ptr<ScriptedMemory> scriptedMemory = std::make_shared<ScriptedMemory>();
  std::shared_ptr<ValdrinPluginProcessAPIProtocol> process() const override { return processes; }
  std::shared_ptr<VDProcessMemoryAPI> memory() const override { return scriptedMemory; }
};

// None: the process's executable cannot be had.
enum class Executable { Plain, Notarised, CheckFails, None };

// Each test gets a fresh temporary folder, hub, journal and compiled rule. A test adds processes
// with addProcess, calls scan, then compares the journal, the statuses, the notices and the memory
// counters.
class HollarnMemoryScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string, and folder_ is taken from
    // that string afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "hollarn-scan-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A real file in the test's folder: regions are told apart by the object
  // that backs them.
  std::string fileAt(const std::string& relative) {
    const auto path = folder_ / relative;
    std::filesystem::create_directories(path.parent_path());
    // Writing again to an existing path truncates the same file rather than replacing it. The
    // table test needs this: each row calls fileAt("agent") again, and the hard link made earlier
    // must still name the same file.
    std::ofstream(path) << relative;
    return path.string();
  }

  // A process whose executable lies at <folder>/<name>.
  void addProcess(std::int32_t pid, const std::string& name, std::vector<RegionScript> regions,
                  Executable kind = Executable::Plain, std::string path = {}) {
    std::shared_ptr<VDPluginFileProtocol> executable;
    if (kind != Executable::None) {
      // CheckFails gives no answer at all, Notarised gives true and Plain gives false.
      const auto notarised = kind == Executable::CheckFails ? std::nullopt
                                                           : std::optional<bool>(kind == Executable::Notarised);
      executable = std::make_shared<ScriptedExecutable>(path.empty() ? fileAt(name) : path, notarised);
    }
    hub_.processes->processes.push_back(std::make_shared<JournalProcess>(journal_, pid, name, false, executable));
    // Always makes an entry, even for an empty list, and replaces an earlier one for the same pid.
    // To have a listing refused, a test must erase the entry afterwards.
    hub_.scriptedMemory->regions[pid] = std::move(regions);
  }

  // Keeps the notices, which say where a scan stopped short.
  struct NoticeLogger : VDLogger {
    NoticeLogger() : VDLogger(VDLogHandle()) {}
    void notice(std::string_view message, bool) override { notices.emplace_back(message); }
    std::vector<std::string> notices;
  };

  void scan(const ScanBounds& bounds = {}) {
    // The matcher is passed as a callable, and each request for it is counted, so a test can show
    // that a scan never asked for the rule.
    scanProcessMemory(hub_, [this]() -> YaraMatcherProtocol& {
      ++matcherUses_;
      return matcher_;
    }, reports_, logger_, bounds);
  }

  std::filesystem::path folder_;
  NoticeLogger logger_;

  dsl::testing::Journal journal_ = newJournal();
  // Built from journal_, which must therefore stay declared above it.
  ScanHub hub_{journal_};
  YaraMatcher matcher_{"rule scan_test_mark { strings: $m = \"" + kMarker + "\" condition: $m }"};
  int matcherUses_ = 0;
  VDPluginStatusCollator reports_{[](const auto&...) {}};
};

TEST_F(HollarnMemoryScanTest, OnlyCodeOfTheExecutableOrOfNoFileIsRead) {
  struct Row {
    const char* name;
    std::vector<RegionScript> regions;
    Executable executable;
    bool reported;
  };
  // Three paths separate file identity from names: alias is the executable's own file under
  // another name, while lib/agent is a different file with the same name. Comparing paths would
  // miss the first, and comparing file names would wrongly accept the second.
  const auto own = std::optional<std::string>(fileAt("agent"));
  const auto sameName = std::optional<std::string>(fileAt("lib/agent"));
  const auto otherName = (folder_ / "alias").string();
  std::filesystem::create_hard_link(*own, otherName);
  // clang-format off
  const std::vector<Row> rows = {
    {"the executable's code", {{"__TEXT", own, true}}, Executable::Plain, true},
    {"the executable's code under another name", {{"__TEXT", otherName, true}}, Executable::Plain, true},
    {"code of no file", {{"__TEXT", std::nullopt, true}}, Executable::Plain, true},
    {"another file of the executable's name", {{"__TEXT", sameName, true}}, Executable::Plain, false},
    {"a type that begins with the code type", {{"__TEXT_EXEC", std::nullopt, true}}, Executable::Plain, true},
    {"another library's code", {{"__TEXT", fileAt("libother.so"), true}}, Executable::Plain, false},
    {"data", {{"__DATA", own, true}, {"VM_ALLOCATE", std::nullopt, true}}, Executable::Plain, false},
    {"a type that only contains the code type", {{"X__TEXT", std::nullopt, true}}, Executable::Plain, false},
    {"a region that cannot be read, then a match", {{"__TEXT", own, true, true}, {"__TEXT", std::nullopt, true}},
     Executable::Plain, true},
    {"no executable: code of no file", {{"__TEXT", std::nullopt, true}}, Executable::None, true},
    {"no executable: code of a file", {{"__TEXT", own, true}}, Executable::None, false},
    {"a notarisation check that fails", {{"__TEXT", own, true}}, Executable::CheckFails, true},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows share pid 7 and one fixture, so the journal, statuses and processes are emptied
    // first; addProcess overwrites the regions.
    journal_->clear();
    reports_.statuses.clear();
    hub_.processes->processes.clear();
    addProcess(7, "agent", row.regions, row.executable);
    scan();
    EXPECT_EQ(*journal_, row.reported ? std::vector<std::string>{"process event 7"} : std::vector<std::string>{});
    EXPECT_EQ(reports_.statuses.size(), row.reported ? 1u : 0u);
  }
}

TEST_F(HollarnMemoryScanTest, EachMatchingProcessIsReportedOnceAndSkippedOnesAreNotListed) {
  const RegionScript markedCode{"__TEXT", std::nullopt, true};
  addProcess(10, "twice", {markedCode, markedCode, markedCode});
  addProcess(11, "notarised", {markedCode}, Executable::Notarised);
  // Only the platform's own daemon at its system path is passed by; this
  // one merely has its name.
  addProcess(12, vorne::kSymbolResolutionDaemonName, {markedCode});
  addProcess(13, "refused", {});
  // Without its entry, getRegions throws for 13. The later processes must still be scanned.
  hub_.scriptedMemory->regions.erase(13);
  addProcess(14, "plain", {{"__TEXT", std::nullopt, false}});
  addProcess(15, "last", {markedCode});
  scan();

  EXPECT_EQ(*journal_, (std::vector<std::string>{"process event 10", "process event 12", "process event 15"}));
  ASSERT_EQ(reports_.statuses.size(), 3u);
  for (const auto& status : reports_.statuses) EXPECT_EQ(status.code(), 21);
  EXPECT_EQ(reports_.finalStatus().code(), 21);
  // The first match ends the work on a process; skipped ones are never listed.
  EXPECT_EQ(hub_.scriptedMemory->listed, (std::set<std::int32_t>{10, 12, 13, 14, 15}));
  // One read each for 10, 12, 14 and 15: 10 stops at the first of its three marked regions, and 13
  // has no listing to read from.
  EXPECT_EQ(hub_.scriptedMemory->reads, 4);
}

TEST_F(HollarnMemoryScanTest, TheSystemsOwnSymbolDaemonIsPassedBy) {
  // Built by hand because addProcess always passes false where this process needs true. The
  // executable is not notarised and the code is marked, so neither of those can explain the
  // silence.
  const auto daemon = std::make_shared<ScriptedExecutable>(vorne::kSymbolResolutionDaemonPath, false);
  hub_.processes->processes.push_back(
      std::make_shared<JournalProcess>(journal_, 20, vorne::kSymbolResolutionDaemonName, true, daemon));
  hub_.scriptedMemory->regions[20] = {{"__TEXT", std::nullopt, true}};
  scan();
  EXPECT_TRUE(journal_->empty());
  EXPECT_TRUE(hub_.scriptedMemory->listed.empty());
}

// A process with a flood of code regions, or a scan of many large ones, must
// not hold a root scan: reads stop at the bounds, and that is logged.
TEST_F(HollarnMemoryScanTest, ReadsStopAtTheRegionAndByteBoundsAndSaySo) {
  const RegionScript plainCode{"__TEXT", std::nullopt, false};
  const RegionScript markedCode{"__TEXT", std::nullopt, true};
  const RegionScript data{"__DATA", std::nullopt, true};
  // With a bound of 3, the data region is not counted: the three plain regions use up the bound
  // and the marked one after them is never read. Process 8 matches on its third read, exactly at
  // the bound, so it is reported without a notice. Together that makes 6 reads.
  addProcess(7, "flood", {plainCode, data, plainCode, plainCode, markedCode});
  addProcess(8, "at-the-bound", {plainCode, plainCode, markedCode});
  scan({.regionsPerProcess = 3, .bytesPerScan = kBytesReadPerScan});
  EXPECT_EQ(*journal_, std::vector<std::string>{"process event 8"});
  EXPECT_EQ(hub_.scriptedMemory->reads, 6);
  EXPECT_EQ(logger_.notices, std::vector<std::string>{"Stopped reading 7 at 3 code regions"});

  journal_->clear();
  logger_.notices.clear();
  hub_.scriptedMemory->reads = 0;
  hub_.scriptedMemory->listed.clear();
  const std::uint64_t plainRegionBytes = std::string("code plain code").size();
  // The budget is 2 * 15 = 30 bytes, which the first two code regions of process 7 use up. Unlike
  // the region bound, this one ends the whole scan, so process 8 is not even listed.
  scan({.regionsPerProcess = kRegionsReadPerProcess, .bytesPerScan = 2 * plainRegionBytes});
  EXPECT_TRUE(journal_->empty());
  EXPECT_EQ(hub_.scriptedMemory->reads, 2);
  EXPECT_EQ(hub_.scriptedMemory->listed, std::set<std::int32_t>{7});
  EXPECT_EQ(logger_.notices, std::vector<std::string>{"Stopped the memory scan at 30 bytes read"});
}

TEST_F(HollarnMemoryScanTest, NoProcessListMeansNothingIsReadNorTheRuleCompiled) {
  addProcess(7, "agent", {{"__TEXT", std::nullopt, true}});
  hub_.processes->fails = true;
  scan();
  EXPECT_TRUE(journal_->empty());
  EXPECT_TRUE(reports_.statuses.empty());
  EXPECT_TRUE(hub_.scriptedMemory->listed.empty());
  // The fixture has already compiled its own matcher, so the count of requests stands in for the
  // compilation.
  EXPECT_EQ(matcherUses_, 0);
}

}  // namespace
}  // namespace valdrin::hollarn
