// The preference-key and hosts-file repairs on files in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "engine/core/repairs/hosts_file_remediation.h"
#include "engine/core/repairs/preference_keys_remediation.h"
#include "engine/core/repairs/repairs_test_support.h"
#include "engine/core/testing/scripted_family.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::CycleCapture;
using vorne::Dictionary;
using vorne::Value;

constexpr const char* kFileFamily = "UVQ.Test.C";

// Reads in binary so that the comparisons are byte for byte. A path that cannot be opened gives an
// empty string, not an error.
std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Sorted, because a directory iterator promises no order. Names inside subfolders are not listed.
std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Five switches the software-update repair removes, and LastResultCode, which has to survive it.
const Dictionary kSwitchedOff{{"AutomaticallyInstallVorneUpdates", Value(false)},
                              {"AutomaticCheckEnabled", Value(false)},
                              {"AutomaticDownload", Value(false)},
                              {"ConfigDataInstall", Value(false)},
                              {"CriticalUpdateInstall", Value(false)},
                              {"LastResultCode", Value(2)}};

// Runs three repairs in one cycle: a file with all the keys, one with none of them, and one of the
// other class.
TEST(PreferenceKeysRemediation, RemovesTheTableKeysAndKeepsTheRest) {
  valdrin::testing::TemporaryTree folder;
  const std::string update = folder.file("SoftwareUpdate.plist", vorne::writeXmlPropertyList(Value(kSwitchedOff)));
  const std::string noKeys = folder.file("Other.plist", vorne::writeXmlPropertyList(Value(Dictionary{{"A", Value(1)}})));
  // AutoUpdateRestartRequired holds a text here, to show that a key is dropped by its name
  // whatever the type of its value.
  Dictionary store{{"AutoUpdate", Value(false)}, {"AutoUpdateRestartRequired", Value("wrong type")}, {"B", Value("x")}};
  const std::string commerce = folder.file("commerce.plist", vorne::writeXmlPropertyList(Value(store)));
  ::chmod(commerce.c_str(), 0600);

  // Kept in a variable so that its flag can be read again after the cycle.
  auto updateRepair = std::make_shared<YethSoftwareUpdateRemediation>(kFileFamily, update);
  ASSERT_TRUE(updateRepair->needsRemediation());
  CycleCapture cycle;
  // The file without any of the keys gives an action as well: the record tells that the repair ran
  // through, not that it found something.
  EXPECT_THAT(cycle.run({updateRepair, std::make_shared<YethSoftwareUpdateRemediation>(kFileFamily, noKeys),
                         std::make_shared<YethCommerceRemediation>(kFileFamily, commerce)}),
              ElementsAre(Pair("Software update plist", "Action"), Pair("Software update plist", "Action"),
                          Pair("Commerce plist", "Action")));
  EXPECT_THAT(cycle.fileActions(), ElementsAre(Pair("Software update plist", "Action"),
                                               Pair("Software update plist", "Action"), Pair("Commerce plist", "Action")));
  EXPECT_THAT(repairs_testing::errorRecords(cycle), IsEmpty());
  EXPECT_FALSE(updateRepair->needsRemediation());

  EXPECT_EQ(vorne::readPropertyList(contentOf(update)), Value(Dictionary{{"LastResultCode", Value(2)}}));
  EXPECT_EQ(vorne::readPropertyList(contentOf(noKeys)), Value(Dictionary{{"A", Value(1)}}));
  EXPECT_EQ(vorne::readPropertyList(contentOf(commerce)), Value(Dictionary{{"B", Value("x")}}));
  // The commerce file was set to 0600 above, so finding 0644 shows that the repaired file gets a
  // fixed mode and does not inherit the old one.
  struct stat status {};
  ASSERT_EQ(::stat(commerce.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  // Nothing but the three files: no temporary is left behind.
  EXPECT_EQ(folderNames(folder.root()), (std::vector<std::string>{"Other.plist", "SoftwareUpdate.plist", "commerce.plist"}));
}

// Each case puts something unusable at the name and expects one error record, no action and an
// untouched folder.
TEST(PreferenceKeysRemediation, UnreadableFilesGiveOnlyTheirMessageAndStayAsTheyAre) {
  valdrin::testing::TemporaryTree folder;
  const std::string xml = vorne::writeXmlPropertyList(Value(kSwitchedOff));
  // A well-formed dictionary behind the link: a repair that followed the link would record an
  // action and not an error.
  const std::string target = folder.file("elsewhere/target.plist", xml);
  std::filesystem::create_symlink(target, folder.path("link.plist"));
  ::mkfifo(folder.path("fifo.plist").c_str(), 0644);
  folder.file("garbage.plist", "not a property list");
  // This parses, but its root is an array, and the repair accepts only a dictionary there.
  folder.file("list.plist", vorne::writeXmlPropertyList(Value(vorne::Array{Value(1)})));
  // Half of a valid document, so the parser starts well and runs out of input.
  folder.file("truncated.plist", xml.substr(0, xml.size() / 2));
  std::filesystem::create_directories(folder.path("folder.plist"));

  // The first four cases fail at reading and the last three at understanding what was read, hence
  // the two messages. Opening a FIFO that has no writer can block, so that case also shows that
  // the repair does not hang.
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"missing.plist", "Unknown error reading plist in YethCommerceRemediation"},
      {"link.plist", "Unknown error reading plist in YethCommerceRemediation"},
      {"fifo.plist", "Unknown error reading plist in YethCommerceRemediation"},
      {"folder.plist", "Unknown error reading plist in YethCommerceRemediation"},
      {"garbage.plist", "Bad plist format in YethCommerceRemediation"},
      {"list.plist", "Bad plist format in YethCommerceRemediation"},
      {"truncated.plist", "Bad plist format in YethCommerceRemediation"},
  };
  // Taken after everything is planted and before the first repair, so a leftover temporary or a
  // removed entry shows up as a difference.
  const auto namesBefore = folderNames(folder.root());
  for (const auto& c : cases) {
    auto repair = std::make_shared<YethCommerceRemediation>(kFileFamily, folder.path(c.name));
    // A fresh capture for each case keeps the error list to that case's single record.
    CycleCapture cycle;
    EXPECT_THAT(cycle.run({repair}), IsEmpty()) << c.name;
    EXPECT_THAT(cycle.fileActions(), IsEmpty()) << c.name;
    EXPECT_THAT(repairs_testing::errorRecords(cycle), ElementsAre(std::string(kFileFamily) + ": " + c.expected))
        << c.name;
    // The flag is cleared on failure too, so the repair does not stay pending.
    EXPECT_FALSE(repair->needsRemediation()) << c.name;
  }
  EXPECT_EQ(folderNames(folder.root()), namesBefore);
  // Both ends are checked: the link was not replaced by a file, and its target was not written
  // through.
  EXPECT_TRUE(std::filesystem::is_symlink(folder.path("link.plist")));
  EXPECT_EQ(contentOf(target), xml);

  // The other class gives the same message with its own name in it.
  CycleCapture cycle;
  cycle.run({std::make_shared<YethSoftwareUpdateRemediation>(kFileFamily, folder.path("garbage.plist"))});
  EXPECT_THAT(repairs_testing::errorRecords(cycle),
              ElementsAre("UVQ.Test.C: Bad plist format in YethSoftwareUpdateRemediation"));
}

TEST(PreferenceKeysRemediation, AFailedWriteStillRecordsTheActionAndAddsAnErrorRecord) {
  valdrin::testing::TemporaryTree folder;
  Dictionary large = kSwitchedOff;
  // 256 << 10 is 262144 bytes of padding, twice the 131072 bytes that the limit below allows.
  large["Padding"] = Value(std::string(256 << 10, 'p'));
  const std::string path = folder.file("commerce.plist", vorne::writeXmlPropertyList(Value(large)));
  const std::string before = contentOf(path);
  // A file-size limit below the new file's size makes its write fail
  // (EFBIG), in a child process so the limit ends with it; the records and
  // messages stay far below it.
  const auto writeUnderTheLimit = [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns an error instead of killing the
    // child. Soft and hard limit are the same.
    const rlimit limit{128 << 10, 128 << 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    CycleCapture cycle;
    const auto records = cycle.run({std::make_shared<YethCommerceRemediation>(kFileFamily, path)});
    const std::vector<std::string> expectedErrors{"UVQ.Test.C: Could not write " + path + ": File too large"};
    // Everything is folded into one condition, since an expectation that fails in the child would
    // not reach the parent; only the exit status does. The last part also checks that the partly
    // written new file was removed.
    const bool asExpected = records == std::vector<ActionRecord>{{"Commerce plist", "Action"}} &&
                            repairs_testing::errorRecords(cycle) == expectedErrors && contentOf(path) == before &&
                            folderNames(folder.root()) == std::vector<std::string>{"commerce.plist"};
    if (!asExpected) {
      for (const auto& error : repairs_testing::errorRecords(cycle)) std::fprintf(stderr, "error: %s\n", error.c_str());
      for (const auto& [path_, action] : records) std::fprintf(stderr, "record: %s %s\n", path_.c_str(), action.c_str());
    }
    // Leaves at once, without running the exit handlers and static destructors inherited from the
    // parent. The messages above are out already, as stderr is not buffered.
    std::_Exit(asExpected ? 0 : 1);
  };
  // Also fails if the child is ended by a signal rather than by its own exit.
  EXPECT_EXIT(writeUnderTheLimit(), ::testing::ExitedWithCode(0), "");
}

// Goes through five starting states, and resets each twice, so that the second run starts from the
// file the first one wrote.
TEST(ResetEtcHostsRemediation, WritesTheDefaultTextWholeOverAnythingAtTheName) {
  valdrin::testing::TemporaryTree folder;
  // The link case points here; a reset that wrote through the link would destroy this text.
  const std::string outside = folder.file("outside", "keep me");
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"a file with entries", [&](const std::string& p) { folder.file(p, "127.0.0.1 metrics.example\n"); }},
      {"missing", [](const std::string&) {}},
      {"a link elsewhere", [&](const std::string& p) { std::filesystem::create_symlink(outside, folder.path(p)); }},
      {"a FIFO", [&](const std::string& p) { ::mkfifo(folder.path(p).c_str(), 0666); }},
      {"50 MB", [&](const std::string& p) { folder.file(p, std::string(50 << 20, '#')); }},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Names run from hosts0 to hosts4, so no case meets the file of an earlier one.
    const std::string name = "hosts" + std::to_string(index++);
    c.plant(name);
    const std::string path = folder.path(name);
    auto reset = std::make_shared<ResetEtcHostsRemediation>(kFileFamily, path);
    for (int run = 0; run < 2; ++run) {
      CycleCapture cycle;
      // The first run clears the flag of reset, so the second run takes a newly built repair.
      EXPECT_THAT(cycle.run({reset->needsRemediation() ? reset : std::make_shared<ResetEtcHostsRemediation>(kFileFamily, path)}),
                  ElementsAre(Pair("Etc hosts file reset", "Action")))
          << c.name;
      EXPECT_THAT(cycle.fileActions(), ElementsAre(Pair("Etc hosts file reset", "Action"))) << c.name;
      const std::string content = contentOf(path);
      EXPECT_EQ(content.size(), 200u) << c.name;
      EXPECT_EQ(content, kDefaultHostsText) << c.name;
      struct stat status {};
      // lstat, because stat would follow a link left at the name and report the regular file
      // behind it.
      ASSERT_EQ(::lstat(path.c_str(), &status), 0);
      EXPECT_TRUE(S_ISREG(status.st_mode)) << c.name;
      EXPECT_EQ(status.st_mode & 07777, 0644u) << c.name;
    }
  }
  EXPECT_EQ(contentOf(outside), "keep me");
  // The temporaries of replaceFileAtomically end in .new, so none may remain after ten resets.
  EXPECT_EQ(std::count_if(std::filesystem::directory_iterator(folder.root()), std::filesystem::directory_iterator(),
                          [](const auto& entry) { return entry.path().filename().string().ends_with(".new"); }),
            0);
}

// The folder is refused with EISDIR and the missing parent fails when it is opened; the repair
// gives the same message for both, as it only asks whether the answer was 0.
TEST(ResetEtcHostsRemediation, AFolderAtTheNameOrAMissingFolderIsAnErrorRecordOnly) {
  valdrin::testing::TemporaryTree folder;
  std::filesystem::create_directories(folder.path("hosts"));
  for (const std::string& path : {folder.path("hosts"), folder.path("no/such/folder/hosts")}) {
    CycleCapture cycle;
    EXPECT_THAT(cycle.run({std::make_shared<ResetEtcHostsRemediation>(kFileFamily, path)}), IsEmpty()) << path;
    EXPECT_THAT(cycle.fileActions(), IsEmpty());
    EXPECT_THAT(repairs_testing::errorRecords(cycle),
                ElementsAre("UVQ.Test.C: Unknown error resetting etc hosts"));
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder.path("hosts")));
  // Checks the default path by its text alone, since the tests here reset other files.
  EXPECT_EQ(kEtcHostsPath, std::string("/etc/hosts"));
}

}  // namespace
}  // namespace valdrin::engine
