// What entries report: metadata uploads, the fault said once when no
// path-event reporter is installed, and the error lines of immutable flags
// that cannot be read.
#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/file_errors.h"
#include "framework/files/path/path_links.h"
#include "framework/files/path/plugin_file.h"
#include "framework/files/path/testing/recording_links.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::RecordingFileAPILinks;
using testing::TemporaryTree;
using vorne::log::testing::CapturedLog;

TEST(PathEvents, UploadMetadataSendsOneReportWithoutAStatus) {
  TemporaryTree tree;
  RecordingFileAPILinks links;
  const auto file = tree.file("f", "x");
  auto entry = links.api->getEntry(file)->asFile();
  entry->uploadMetadata();
  // A missing item is reported all the same: uploading never fails.
  VDPluginPath(tree.path("gone")).uploadMetadata();
  ASSERT_EQ(links.events().size(), 2u);
  EXPECT_EQ(links.events()[0]->path, file);
  EXPECT_EQ(links.events()[1]->path, tree.path("gone"));
  for (const auto& event : links.events()) {
    EXPECT_THAT(event->actions, ElementsAre(VDPathEventAction::Report));
    EXPECT_THAT(event->statuses, IsEmpty());
    EXPECT_EQ(event->sent, 1);
  }
}

// The once-per-process fault is looked at in a fresh process (the
// threadsafe style runs this test alone in a new run of the program), so no
// earlier test can have said it already.
TEST(PathEventsDeathTest, WithoutAReporterTheFirstDroppedEventLogsAFaultOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        installFileAPILinks({});
        int faults = 0;
        int otherLevels = 0;
        {
          TemporaryTree tree;
          CapturedLog log;
          VDPluginPath entry(tree.file("f", "x"));
          entry.uploadMetadata();
          entry.uploadMetadata();
          entry.deleteItem();
          for (const auto& logged : log.entries()) {
            if (logged.message != "No path-event reporter is installed: path events are not sent") continue;
            ++(logged.type == vorne::log::Type::Fault ? faults : otherLevels);
          }
        }
        std::fprintf(stderr, "faults: %d, at other levels: %d\n", faults, otherLevels);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "faults: 1, at other levels: 0");
}

TEST(ImmutableFlags, ItemsWithoutReadableFlagsAreLoggedAndCountAsUnset) {
  TemporaryTree tree;
  const auto file = tree.file("f", "x");
  const std::string paths[] = {tree.fifo("fifo"), tree.socket("socket"), tree.link("link", file), "/dev/null"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    VDPluginPath entry(path);
    CapturedLog log;
    EXPECT_TRUE(entry.getImmutableFlags().isEmpty());
    const auto messages = log.messages();
    EXPECT_THAT(messages, Contains("Error while querying UserImmutableKey for " + entry.getURL().text()));
    EXPECT_THAT(messages, Contains("Error while querying SystemImmutableKey for " + entry.description()));
  }
  // An item that is not there is a failed read, not a missing value.
  CapturedLog log;
  EXPECT_THROW(VDPluginPath(tree.path("gone")).getImmutableFlags(), VDPlatformFileError);
  EXPECT_THAT(log.messages(), Not(Contains(HasSubstr("Error while querying"))));
}

}  // namespace
}  // namespace valdrin
