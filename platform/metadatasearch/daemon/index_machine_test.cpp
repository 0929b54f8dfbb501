// In a booted Vorne machine servio has started vaskernd: a file planted in
// a home folder (overlayfs, a mark per folder) and one in /tmp (tmpfs, one
// mark for the file system) are found by the query made right after, and
// are gone from the query made right after they are removed.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/metadatasearch/index_client.h"
#include "platform/metadatasearch/index_protocol.h"
#include "platform/metadatasearch/metadata_query.h"
#include "platform/qrel/service_names.h"

namespace vorne::metadata {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> indexed(const std::string& name) {
  const Value arguments[] = {Value(kItemFSName), Value(name)};
  const auto answer = IndexClient::machine()->gather(Predicate::compile("%K == %@", arguments),
                                                     {Value(kQueryScopeComputer)}, kDefaultTimeLimit);
  // Nothing here would mean the query walked: the daemon must answer.
  EXPECT_TRUE(answer.has_value());
  std::vector<std::string> paths;
  if (answer) {
    for (const auto& item : answer->items) paths.push_back(*item.at(kItemPath).asString());
  }
  return paths;
}

TEST(IndexMachine, APlantedFileIsFoundRightAwayAndGoneOnceRemoved) {
  const std::filesystem::path socket = std::filesystem::path(qrel::kMachineSystemNamespace) / kIndexServiceName;
  for (int tries = 0; tries < 600 && !std::filesystem::exists(socket); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(socket)) << "servio did not start vaskernd";

  const auto name = "vaskern-planted-" + std::to_string(::getpid()) + ".bin";
  const auto home = "/Users/avery/Library/Application Support/" + name;
  const auto temporary = "/tmp/" + name;
  std::ofstream(home) << "planted";
  std::ofstream(temporary) << "planted";
  EXPECT_THAT(indexed(name), ElementsAre(home, temporary));

  std::filesystem::remove(home);
  std::filesystem::remove(temporary);
  EXPECT_THAT(indexed(name), IsEmpty());
}

}  // namespace
}  // namespace vorne::metadata
