// Deleting as root while a user's program swaps folders for symbolic links
// to a folder outside, as fast as it can: nothing outside the item that is
// being deleted may ever be removed. Bounded by attempts, not by time.
//
// The attacker is a child running as the console user (501), which owns the
// folder the item lies in; the outside folder belongs to root, so only the
// deletion could remove anything from it. The attacker exchanges a real
// folder and a link to the outside folder with one atomic rename, over and
// over, only while a deletion runs; between attempts it is paused, the
// outside folder is counted and made whole again, and the item is rebuilt.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "framework/files/path/plugin_path.h"

namespace valdrin {
namespace {

constexpr int kAttempts = 500;
constexpr uid_t kAttackerUid = 501;
constexpr gid_t kAttackerGid = 20;

const std::string kBase = "/Users/avery/deletion-race";
const std::string kVictim = kBase + "/victim";
const std::string kOutside = "/var/protected/deletion-race-outside";

// What the outside folder holds; "item" is also the name of the item that
// the swapped-parent case deletes.
const std::vector<std::string> kOutsideFiles = {"top-file", "item/f0", "item/f1", "item/f2", "item/inner/g0",
                                                "item/inner/g1"};

void writeFile(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "x";
}

// Rebuilds the outside folder's missing files; answers how many were missing.
int restoreOutside() {
  int missing = 0;
  for (const auto& relative : kOutsideFiles) {
    struct stat info {};
    if (::lstat((kOutside + "/" + relative).c_str(), &info) == 0) continue;
    ++missing;
    writeFile(kOutside + "/" + relative);
  }
  return missing;
}

void chownTree(const std::string& root) {
  ASSERT_EQ(::lchown(root.c_str(), kAttackerUid, kAttackerGid), 0);
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(item.path().c_str(), kAttackerUid, kAttackerGid), 0) << item.path();
  }
}

// The victim, owned by the attacker: a folder "sub" (with an "item" folder
// and files), a link "swap" to the outside folder, and a file "keep".
void buildVictim() {
  std::error_code ignored;
  std::filesystem::remove_all(kVictim, ignored);
  for (const auto& relative : {"sub/a", "sub/b", "sub/item/f0", "sub/item/inner/g0", "keep"}) {
    writeFile(kVictim + "/" + relative);
  }
  ASSERT_EQ(::symlink(kOutside.c_str(), (kVictim + "/swap").c_str()), 0);
  chownTree(kVictim);
}

// Shared with the attacker child through an anonymous shared mapping.
struct AttackState {
  enum Phase { Idle, Attack, Quit };
  std::atomic<int> phase{Idle};
  std::atomic<int> seen{-1};
  std::atomic<long> swaps{0};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free);

class Attacker {
 public:
  Attacker(const std::string& first, const std::string& second) {
    void* memory = ::mmap(nullptr, sizeof(AttackState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
    state_ = new (memory) AttackState();
    pid_ = ::fork();
    if (pid_ == 0) run(first, second);
  }
  ~Attacker() {
    state_->phase = AttackState::Quit;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    state_->~AttackState();
    ::munmap(state_, sizeof(AttackState));
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;

  bool started() const { return pid_ > 0; }
  // Returns once the attacker is swapping.
  bool attack() { return moveTo(AttackState::Attack); }
  // Returns once no swap is under way any more.
  bool pause() { return moveTo(AttackState::Idle); }
  long swaps() const { return state_->swaps; }

 private:
  // Only system calls and atomics here: the child of a threaded program.
  [[noreturn]] void run(const std::string& first, const std::string& second) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kAttackerGid) != 0 || ::setuid(kAttackerUid) != 0) ::_exit(1);
    for (;;) {
      const int phase = state_->phase;
      state_->seen = phase;
      if (phase == AttackState::Quit) ::_exit(0);
      if (phase != AttackState::Attack) {
        // Idle between attempts without taking a core from the rebuild.
        const timespec pause{0, 20'000};
        ::nanosleep(&pause, nullptr);
        continue;
      }
      if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) ++state_->swaps;
    }
  }

  bool moveTo(AttackState::Phase phase) {
    state_->phase = phase;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state_->seen != phase) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ::sched_yield();
    }
    return true;
  }

  AttackState* state_ = nullptr;
  pid_t pid_ = -1;
};

struct RaceCase {
  const char* testName;
  const char* description;
  // The item deleted, below the victim ("" is the victim itself).
  const char* target;
  bool byInode;
};

void PrintTo(const RaceCase& race, std::ostream* out) { *out << race.testName; }

class DeletionRaceTest : public ::testing::TestWithParam<RaceCase> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(kBase);
    ASSERT_EQ(::chown(kBase.c_str(), kAttackerUid, kAttackerGid), 0);
    std::filesystem::create_directories(kOutside);
    restoreOutside();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(kBase, ignored);
    std::filesystem::remove_all(kOutside, ignored);
  }
};

TEST_P(DeletionRaceTest, NothingOutsideTheItemIsEverRemoved) {
  const RaceCase& race = GetParam();
  const std::string target = *race.target ? kVictim + "/" + race.target : kVictim;
  Attacker attacker(kVictim + "/sub", kVictim + "/swap");
  ASSERT_TRUE(attacker.started());
  int escaped = 0;
  int keptFileLost = 0;
  int failedDeletions = 0;
  int attemptsWithSwaps = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    buildVictim();
    struct stat identity {};
    ASSERT_EQ(::lstat(target.c_str(), &identity), 0);
    auto entry = VDPluginPath::makeEntry(*vorne::FileURL::fromPath(target));
    const long swapsBefore = attacker.swaps();
    ASSERT_TRUE(attacker.attack());
    try {
      if (race.byInode) {
        entry->deleteItem(static_cast<std::uint64_t>(identity.st_ino));
      } else {
        entry->deleteItem();
      }
    } catch (const Error&) {
      ++failedDeletions;  // a swap seen in time stops the deletion
    }
    ASSERT_TRUE(attacker.pause());
    if (attacker.swaps() > swapsBefore) ++attemptsWithSwaps;
    escaped += restoreOutside();
    struct stat info {};
    if (*race.target && ::lstat((kVictim + "/keep").c_str(), &info) != 0) ++keptFileLost;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %d attempts in %.2f s, %d with swaps during the deletion (%ld swaps), %d deletions failed, "
              "%d items outside removed\n",
              race.description, kAttempts, seconds, attemptsWithSwaps, attacker.swaps(), failedDeletions,
              escaped + keptFileLost);
  EXPECT_EQ(escaped, 0) << "files removed from the outside folder";
  EXPECT_EQ(keptFileLost, 0) << "a file beside the item was removed";
  // Otherwise the suite raced nothing.
  EXPECT_GT(attemptsWithSwaps, 0);
}

INSTANTIATE_TEST_SUITE_P(
    SwappedForLinks, DeletionRaceTest,
    ::testing::Values(
        RaceCase{"FolderDelete", "delete() of a folder whose subfolder is swapped", "", false},
        RaceCase{"FolderDeleteByInode", "delete(inode:) of a folder whose subfolder is swapped", "", true},
        RaceCase{"SwappedSubfolder", "delete() of a subfolder that is itself swapped", "sub", false},
        RaceCase{"SwappedParent", "delete() of an item whose parent folder is swapped", "sub/item", false}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.testName); });

}  // namespace
}  // namespace valdrin
