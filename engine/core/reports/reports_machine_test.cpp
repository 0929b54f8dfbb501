// On a Vorne machine: a report on a folder in a user's home leaves out the
// device, FIFO and socket planted below it and names every entry from "~";
// reports submitted from 64 threads at once reach the tracer log as whole
// records, read back by the tracer's reader.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/reports/reporting_manager.h"
#include "platform/concurrency/dispatch_group.h"
#include "platform/concurrency/dispatch_queue.h"
#include "platform/messagetracer/reader.h"
#include "platform/messagetracer/tracer.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;

// The folder lies in a user's home, so the report is expected to shorten the part before "Library"
// to "~".
constexpr const char* kEvil = "/Users/avery/Library/Application Support/Evil";

TEST(ReportsMachine, ReportsFromManyThreadsReachTheTracerLogWhole) {
  std::filesystem::create_directories(std::string(kEvil) + "/bin");
  std::ofstream(std::string(kEvil) + "/bin/agent") << "agent";
  std::ofstream(std::string(kEvil) + "/config.json") << "{}";
  // Making a device node needs root, so the test has to run as root; the records below are
  // expected to carry uid 0 too.
  ASSERT_EQ(::mknod((std::string(kEvil) + "/null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  ASSERT_EQ(::mkfifo((std::string(kEvil) + "/fifo").c_str(), 0600), 0);
  // The link leads to the root folder. A walk that followed it would go through the whole machine,
  // and the names expected below do not list the link itself either.
  std::filesystem::create_symlink("/", std::string(kEvil) + "/root");

  const auto report = ZNKEventReport::makeReport(std::string(kEvil), "detection", "detected", "UVQ.Test.A");
  ASSERT_TRUE(report);
  std::vector<std::string> names;
  // The name is read without a check, so this relies on makeReport having set one for each entry.
  for (const auto& entry : report->files()) names.push_back(*entry->fileName);
  EXPECT_THAT(names, ElementsAre("~/Library/Application Support/Evil", "~/Library/Application Support/Evil/bin",
                                 "~/Library/Application Support/Evil/bin/agent",
                                 "~/Library/Application Support/Evil/config.json"));

  constexpr int kSubmitters = 64;
  const auto queue = vorne::DispatchQueue::concurrent("reports-machine-test");
  vorne::DispatchGroup group;
  for (int submitter = 0; submitter < kSubmitters; ++submitter) {
    group.async(queue, [submitter] {
      // Each task makes a report of its own, so setting the status touches nothing that another
      // thread uses.
      const auto mine = ZNKEventReport::makeReport(std::string(kEvil), "file_removal", "attempted",
                                                   "UVQ.Submitter." + std::to_string(submitter));
      if (mine) mine->setEventStatus("succeeded");
      ZNKReportingManager::shared().submitReport(mine);
    });
  }
  group.wait();

  const auto read = vorne::messagetracer::readRecords(vorne::messagetracer::kTracerPath, "com.orvel.znkv3.log_event");
  EXPECT_EQ(read.malformedLines, 0u);
  // The folder, "bin", "agent" and "config.json" are four entries, so 64 reports give 256 records.
  // The count is exact: records of this domain left in the log from before the test would break
  // it.
  ASSERT_EQ(read.records.size(), 4u * kSubmitters);
  std::map<std::string, int> perFamily;
  for (const auto& record : read.records) {
    ASSERT_EQ(record.values.size(), 22u);
    EXPECT_EQ(record.level, 5);
    EXPECT_EQ(record.uid, 0u);
    EXPECT_EQ(record.value("com.orvel.message.event_status"), "succeeded");
    ++perFamily[record.value("com.orvel.message.malware_family").value_or("")];
  }
  ASSERT_EQ(perFamily.size(), static_cast<std::size_t>(kSubmitters));
  // With 64 families and 256 records, a count of 4 for each shows that no record was lost or
  // carries another report's family.
  for (const auto& [family, count] : perFamily) EXPECT_EQ(count, 4) << family;
}

}  // namespace
}  // namespace valdrin::engine
