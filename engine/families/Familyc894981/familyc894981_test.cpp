// Familyc894981's reports over processes whose executables lie in a
// temporary folder.
#include "engine/families/Familyc894981/familyc894981.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/testing/scripted_family.h"
#include "engine/utilities/descrambler/descramble.h"
#include "framework/files/path/testing/temporary_tree.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CapturedReport;

// The family over a process list of the test's own.
class ListedFamily : public Familyc894981 {
 public:
  // The list is passed by value and moved in, so the family keeps its own copy of the paths.
  ListedFamily(bool isRoot, std::vector<std::string> executables)
      : Familyc894981(isRoot), executables_(std::move(executables)) {}

 protected:
  // Stands in for the machine's process list. Pids count up from 100, so a path listed twice
  // becomes two separate processes.
  std::vector<std::shared_ptr<ZNKProcessInfo>> processes() const override {
    std::vector<std::shared_ptr<ZNKProcessInfo>> list;
    pid_t pid = 100;
    for (const auto& path : executables_) {
      auto process = std::make_shared<ZNKProcessInfo>();
      process->pid = pid++;
      process->executablePath = path;
      list.push_back(process);
    }
    return list;
  }

 private:
  std::vector<std::string> executables_;
};

// Rebuilds the plain pattern from the scrambled bytes at run time, which spares the tests from
// spelling it out in their source.
std::string plainPattern() {
  const auto bytes = descrambleBytes(Familyc894981(true).processPattern());
  return {bytes.begin(), bytes.end()};
}

CapturedReport detection(const std::string& path) { return {path, "detection", "detected", "VORNE.c894981"}; }

TEST(Familyc894981, ThePatternIsSixtyFiveBytesKeptScrambled) {
  const Familyc894981 family(true);
  EXPECT_EQ(family.familyName(), "VORNE.c894981");
  EXPECT_EQ(family.processPattern().size(), Familyc894981::kProcessPatternLength);
  EXPECT_EQ(plainPattern().size(), Familyc894981::kProcessPatternLength);
  // Fails if descrambling left the stored bytes as they are, that is, if the pattern were kept in
  // a form where scrambling has no effect.
  EXPECT_NE(family.processPattern(), descrambleBytes(family.processPattern()));
}

TEST(Familyc894981, ReportsEachProcessWhoseExecutableHoldsThePattern) {
  valdrin::testing::TemporaryTree tree;
  const std::string pattern = plainPattern();
  // The literal is split after \x7f because E is a hexadecimal digit and would otherwise be read
  // as part of the escape.
  const auto marked = tree.file("marked", "\x7f" "ELF inert\n" + pattern + "\n");
  // Far past any read-whole limit, the pattern near its end.
  const auto large = tree.file("large", std::string(6 * 1024 * 1024, '\0') + pattern);
  // Across the pieces the file is read in.
  const auto straddling = tree.file("straddling", std::string(256 * 1024 - 20, 'x') + pattern);
  // One byte short of the 65, so a match on a mere prefix would show up as an extra report.
  const auto partial = tree.file("partial", pattern.substr(0, 64));
  const auto deleted = tree.path("deleted");
  // Besides the matching files, the list holds paths that must neither stop nor block the check: a
  // missing file, a pipe nobody writes to, a device without an end, a folder and an empty path.
  // The marked file appears twice because reports are made per process, not per distinct path.
  const std::vector<std::string> executables{marked,           partial,  deleted, tree.fifo("fifo"), "/dev/zero",
                                             tree.folder("f"), large,    "",      straddling,        marked};
  testing::CycleCapture capture;
  ListedFamily user(false, executables);
  // The same list in a user run yields no report. The capture is shared with the root run below,
  // so this also shows that it starts out empty there.
  EXPECT_THAT(user.primaryCheck(), IsEmpty());
  EXPECT_THAT(capture.reports(), IsEmpty());
  ListedFamily root(true, executables);
  EXPECT_THAT(root.primaryCheck(), IsEmpty());
  EXPECT_THAT(capture.reports(),
              ElementsAre(detection(marked), detection(large), detection(straddling), detection(marked)));
}

}  // namespace
}  // namespace valdrin::engine
