/*
 * Checks appendLine and jsonLine against a sink inside a fresh temporary folder, reading the
 * result back by parsing each line of the sink as one JSON document. The fixture makes the folder
 * before a test and removes it afterwards, so no test sees the lines of another. The tests cover
 * field values and order, escaping, the file mode, appends from several threads at once and the
 * kinds of path that must be refused.
 */
#include "platform/endpointsecurity/notification_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace vorne::endpointsecurity {
namespace {

class SinkTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/es-sink-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array; it holds the
    // real folder name afterwards.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    sink_ = folder_ + "/notifications.jsonl";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::vector<nlohmann::json> lines() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(sink_);
    // parse throws on malformed text, so a broken line fails the test instead of being skipped.
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  std::string folder_, sink_;
};

TEST_F(SinkTest, WritesOneLinePerNotificationInOrder) {
  ASSERT_TRUE(appendLine(sink_, jsonLine(DetectedNotification{"1.2", "EVIL", "inc-1", "/Users/a/evil.app"}, 42)));
  RemediatedNotification remediated{"1.2", "EVIL", "inc-1", "delete", true, "0", std::nullopt, std::nullopt};
  ASSERT_TRUE(appendLine(sink_, jsonLine(remediated, 42)));
  remediated.path = "/tmp/x";
  remediated.success = false;
  remediated.auditToken = std::array<std::uint32_t, 8>{0, 20, 42, 7, 0, 0, 0, 0};
  ASSERT_TRUE(appendLine(sink_, jsonLine(remediated, 42)));

  auto written = lines();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0]["event"], "malware_detected");
  EXPECT_EQ(written[0]["path"], "/Users/a/evil.app");
  EXPECT_EQ(written[0]["pid"], 42);
  EXPECT_EQ(written[1]["event"], "malware_remediated");
  EXPECT_EQ(written[1]["action"], "delete");
  EXPECT_EQ(written[1]["success"], true);
  EXPECT_TRUE(written[1]["path"].is_null());
  EXPECT_TRUE(written[1]["audit_token"].is_null());
  EXPECT_EQ(written[2]["success"], false);
  EXPECT_EQ(written[2]["audit_token"][2], 42);

  struct stat status {};
  ASSERT_EQ(::stat(sink_.c_str(), &status), 0);
  // The mask keeps only the permission bits: the owner may read and write, nobody else has access.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(SinkTest, TextWithQuotesAndLineBreaksStaysOneLine) {
  // Written unescaped, the line break in the path would start a second line that looks like a
  // record of its own.
  ASSERT_TRUE(appendLine(sink_, jsonLine(DetectedNotification{"v", "a\"b\nc", "i", "/p\n{\"event\":1}"}, 1)));
  auto written = lines();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["malware_identifier"], "a\"b\nc");
}

TEST_F(SinkTest, ConcurrentWritersNeverInterleave) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        appendLine(sink_, jsonLine(DetectedNotification{"v", std::string(500, static_cast<char>('a' + t)), "i", "/p"}, t));
    });
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(lines().size(), 1600u);  // parsing fails on any torn line
}

TEST_F(SinkTest, RefusesSymbolicLinkAndNonRegularSink) {
  std::string target = folder_ + "/elsewhere";
  // The link's target does not exist, so an open that followed the link and created the file would
  // be noticed by the check on the target.
  std::filesystem::create_symlink(target, sink_);
  EXPECT_FALSE(appendLine(sink_, "{}"));
  EXPECT_FALSE(std::filesystem::exists(target));

  std::string fifo = folder_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(appendLine(fifo, "{}"));
  EXPECT_FALSE(appendLine(folder_, "{}"));
}

}  // namespace
}  // namespace vorne::endpointsecurity
