// Creating and sending a path event for each of 10,000 small files, against
// only stat-ing and hashing the same files (open, read, OpenSSL SHA-256), in
// the same run. The sides alternate over rounds; the median times and their
// ratio are printed with the goal (at most 3), then where an event's time goes
// (making it, sending it). The run's digest table is emptied before each
// round of events: a file's first event is measured, not one that finds its
// digest already known.
//
// The events' sink is a file in a private temporary folder, which also holds
// the files and the captured log; the program runs the measurements in a
// child and removes the folder when that child ends, also when the run is
// ended by SIGINT, SIGTERM or SIGHUP.

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/common/scratch_folder.h"
#include "framework/files/path/file_digest.h"
#include "framework/files/path/plugin_path.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/runtime/events/malware_notifications.h"
#include "framework/runtime/hub/api_helpers.h"
#include "platform/analytics/analytics.h"
#include "platform/log/testing.h"

namespace {

// The number of files; a first argument may set fewer (a quick look).
int kFiles = 10000;
constexpr int kRounds = 3;

using Clock = std::chrono::steady_clock;

// Notifications cost what the platform's service costs; the run measures the
// events themselves, so none is raised.
class NoNotifications : public valdrin::VDMalwareNotifications {
 public:
  void detected(const std::string&, const std::string&, const std::string&, const std::string&) override {}
  void remediated(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                  const std::string&, const std::string&) override {}
};

std::vector<std::string> makeFiles(const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::mt19937 random(11);
  std::vector<std::string> paths;
  std::string content;
  for (int index = 0; index < kFiles; ++index) {
    content.resize(64 + random() % 4096);
    for (char& c : content) c = static_cast<char>(random());
    paths.push_back(folder + "/file" + std::to_string(index));
    std::ofstream(paths.back(), std::ios::binary) << content;
  }
  return paths;
}

std::size_t plainDigests = 0;

// What any caller must do at least: the size and dates, and the content's hash.
void statAndHash(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  unsigned char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(got));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  ::close(fd);
  plainDigests += digest[0] != 0 ? 1 : 0;
}

double secondsFor(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int runMeasurements(const std::string& work) {
  const auto paths = makeFiles(work + "/files");
  vorne::log::testing::CapturedLog log;
  const std::string sinkPath = work + "/analytics.log";
  vorne::analytics::setDestinationForTesting(sinkPath);
  valdrin::setMalwareNotificationsForTesting(std::make_shared<NoNotifications>());
  valdrin::VDAPIHelpers hub;
  const auto factory = hub.event();

  const auto sendAll = [&] {
    valdrin::files::forgetFileDigests();
    for (const auto& path : paths) {
      factory->getPathEvent(valdrin::VDPluginPath::makeEntry(valdrin::fileURLForPath(path)))->send();
    }
  };
  const auto hashAll = [&] {
    for (const auto& path : paths) statAndHash(path);
  };
  // Made but not sent: marked as sent so that releasing it writes no line.
  const auto makeAll = [&] {
    valdrin::files::forgetFileDigests();
    for (const auto& path : paths) {
      auto event = factory->getPathEvent(valdrin::VDPluginPath::makeEntry(valdrin::fileURLForPath(path)));
      dynamic_cast<valdrin::VDEventTessimar&>(*event).sentDate = std::chrono::system_clock::now();
    }
  };

  std::vector<double> events, plain, making;
  hashAll();  // the page cache holds every file before either side is timed
  for (int round = 0; round < kRounds; ++round) {
    events.push_back(secondsFor(sendAll));
    plain.push_back(secondsFor(hashAll));
    making.push_back(secondsFor(makeAll));
  }
  const double eventSeconds = median(events);
  const double plainSeconds = median(plain);
  const double makeSeconds = median(making);
  std::printf("%d small files, median of %d rounds\n", kFiles, kRounds);
  std::printf("  path events made and sent: %.3f s (%.1f us each)\n", eventSeconds, eventSeconds / kFiles * 1e6);
  std::printf("  stat and SHA-256 only:     %.3f s (%.1f us each)\n", plainSeconds, plainSeconds / kFiles * 1e6);
  std::printf("  ratio (events / plain):    %.1f (goal: at most 3)\n", eventSeconds / plainSeconds);
  std::printf("  of an event: making %.1f us, sending %.1f us\n", makeSeconds / kFiles * 1e6,
              (eventSeconds - makeSeconds) / kFiles * 1e6);
  std::printf("  (%zu digests, %ju bytes of events)\n", plainDigests,
              static_cast<std::uintmax_t>(std::filesystem::file_size(sinkPath)));
  vorne::analytics::setDestinationForTesting(std::nullopt);
  std::fflush(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kFiles = std::clamp(std::atoi(argv[1]), 1, 10000);
  return valdrin::bench::runInScratchFolder("path-event-bench", [](const std::string& folder) {
    return runMeasurements(folder);
  });
}
