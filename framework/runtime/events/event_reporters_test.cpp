// The file API's deletions and reports and the process API's kills send the
// real events once the reporters are installed.
#include "framework/runtime/events/event_reporters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/files/path/plugin_path.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/runtime/events/testing/event_test_support.h"

namespace valdrin {
namespace {

using ::testing::ElementsAre;

// Installs the reporters built on the test hub's factory before the test body and replaces them
// with empty ones afterwards, so that no closure holding this test's factory is called from a
// later test.
class EventReportersTest : public testing::EventTest {
 protected:
  EventReportersTest() {
    VDFileAPILinks links;
    links.pathEvents = pathEventReporter(hub_.event());
    installFileAPILinks(std::move(links));
    installProcessKillReporter(terminateEventReporter(hub_.event()));
  }
  ~EventReportersTest() override {
    installFileAPILinks({});
    installProcessKillReporter({});
  }
  testing::TemporaryTree tree_;
};

TEST_F(EventReportersTest, ADeletionSendsAPathEventDescribingTheFileAsItWas) {
  const auto path = tree_.file("malware.bin", "hello");
  auto entry = VDPluginPath::makeEntry(fileURLForPath(path));
  entry->deleteItem();
  // Works on an entry whose file is already gone and sends the second event.
  entry->uploadMetadata();

  const auto events = sent();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["payload"]["event_type"], "path_delete");
  EXPECT_EQ(events[0]["payload"]["status_code"], "Success");
  // "hello" is five bytes, so the size was read before the file was removed.
  EXPECT_EQ(events[0]["payload"]["file_size"], 5);
  EXPECT_EQ(events[1]["payload"]["event_type"], "report");
  // A plain report has no outcome; the key is absent, not empty.
  EXPECT_FALSE(events[1]["payload"].contains("status_code"));
  ASSERT_EQ(notifications_->list.size(), 2u);
  EXPECT_EQ(notifications_->list[0].kind, "remediated");
  EXPECT_TRUE(notifications_->list[0].success);
  EXPECT_EQ(notifications_->list[1].kind, "detected");
}

TEST_F(EventReportersTest, AKillSendsATerminateEventWithItsOutcome) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child waits for a signal and so is still running when kill() is called. _exit() keeps it
  // out of the rest of the test should pause() return.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  VDProcess process(child);
  process.kill();
  int status = 0;
  // Reaps the child; the next check tells death by signal from a normal _exit(0).
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));

  const auto events = sent();
  ASSERT_FALSE(events.empty());
  // The last event is the one checked, because a kill can send others first, such as a path event
  // for the executable.
  const auto& event = events.back();
  EXPECT_EQ(event["name"], "com.orvel.korvath.process");
  EXPECT_EQ(event["payload"]["process_action"], "terminate");
  EXPECT_EQ(event["payload"]["action_status"], "success");
  ASSERT_FALSE(notifications_->list.empty());
  EXPECT_EQ(notifications_->list.back().kind, "remediated");
  EXPECT_TRUE(notifications_->list.back().success);
  EXPECT_EQ(notifications_->list.back().result, "Success");
}

}  // namespace
}  // namespace valdrin
