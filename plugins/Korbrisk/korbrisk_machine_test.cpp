// Korbrisk in a Vorne machine, run by the installed service: the planted
// helpers run as processes of this test; those whose code-directory hash the
// table holds are killed and their executables deleted, the unsigned
// look-alike keeps running. The bundle keeps the installed Korbrisk alone, so
// the reply and the events are its own.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/qrel/testing/test_support.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/plugin_scan.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using vorne::json::Json;
using vorne::qrel::testing::ChildProcess;
using namespace std::chrono_literals;

const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Korbrisk";
const std::string kEventPluginName = "Korbrisk.Root";

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// A planted program running as a child of this test, reaped at the end.
class Helper {
 public:
  explicit Helper(const fs::path& program) {
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  ~Helper() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Whether it ended by SIGKILL (waits for it).
  bool wasKilled() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return false;
    reaped_ = true;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  bool running() const { return !reaped_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Runs the installed Korbrisk, alone in the bundle, through the installed
// service as a periodic standard scan; the reply line of the test client.
std::string scanWithKorbrisk() {
  EXPECT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Korbrisk")) << "the install carries the plugin";
  return valdrin::testing::scanWithInstalledPlugins({"Korbrisk"}, VALDRIN_TEST_CLIENT);
}

std::vector<Json> korbriskEvents() { return valdrin::testing::pluginEvents(kEventPluginName); }

// The planting program's "<role> <path>" lines, by role.
std::map<std::string, fs::path> plant() {
  ChildProcess planter({KORBRISK_PLANT_TEST_INFECTION});
  std::map<std::string, fs::path> planted;
  while (auto line = planter.readLine(60s)) {
    const auto space = line->find(' ');
    planted[line->substr(0, space)] = line->substr(space + 1);
  }
  EXPECT_EQ(planter.wait(), 0);
  return planted;
}

TEST(KorbriskMachineTest, ProcessesWithATableHashAreKilledTheirExecutablesDeletedAndLookAlikesKept) {
  const auto planted = plant();
  ASSERT_EQ(planted.size(), 3u);
  // Two processes of one executable, whose hash the table holds in upper case;
  // one whose hash it holds in lower case; one unsigned copy of the same code.
  Helper first(planted.at("maker"));
  Helper second(planted.at("maker"));
  Helper foreign(planted.at("foreign"));
  Helper lookAlike(planted.at("unsigned"));
  ASSERT_TRUE(eventually([&] { return first.running() && second.running() && foreign.running(); }));

  const auto reply = scanWithKorbrisk();
  EXPECT_TRUE(first.wasKilled());
  EXPECT_TRUE(second.wasKilled());
  EXPECT_TRUE(foreign.wasKilled());
  EXPECT_TRUE(lookAlike.running());
  EXPECT_FALSE(fs::exists(planted.at("maker")));
  EXPECT_FALSE(fs::exists(planted.at("foreign")));
  EXPECT_TRUE(fs::exists(planted.at("unsigned")));
  EXPECT_EQ(reply, "{\"" + kIdentifier + "\":23}");

  // One process event per killed process, one deletion per executable
  // (two processes of one executable delete it once), the completion last.
  const auto events = korbriskEvents();
  ASSERT_FALSE(events.empty());
  std::vector<std::string> killed, deleted;
  for (const auto& event : events) {
    const auto& payload = event["payload"];
    if (event.value("name", "") == "com.orvel.korvath.process") {
      killed.push_back(payload.value("process_executable_path", ""));
    } else if (event.value("name", "") == "com.orvel.korvath.path" && payload.value("event_type", "") == "path_delete") {
      deleted.push_back(payload.value("filesystem_path", ""));
    }
  }
  const auto maker = planted.at("maker").string();
  const auto foreignPath = planted.at("foreign").string();
  EXPECT_THAT(killed, UnorderedElementsAre(maker, maker, foreignPath));
  EXPECT_THAT(deleted, UnorderedElementsAre(maker, foreignPath));
  EXPECT_EQ(events.back().value("name", ""), "com.orvel.korvath.completion");
  EXPECT_EQ(events.back()["payload"]["status_code"], "ThreatRemediated");

  // Nothing of the family is left: the next scan finds nothing.
  EXPECT_EQ(scanWithKorbrisk(), "{\"" + kIdentifier + "\":20}");
  EXPECT_EQ(korbriskEvents().back()["payload"]["status_code"], "NoThreatDetected");
  EXPECT_TRUE(lookAlike.running());
}

}  // namespace
