// The application cache and both heuristics over signed fixtures in a
// temporary folder: a registry and an integrity configuration of the test's
// own, reports caught by a writer of the test's own.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/selvik/bundle_info_cache.h"
#include "engine/core/selvik/heuristics.h"
#include "engine/utilities/codesig/signature_memory.h"
#include "engine/utilities/hashes/hashes.h"
#include "engine/utilities/procinfo/process_kernel_info.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/codesign/codesign.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The PKI folder comes from a build definition; the trust store, keys and certificates below are
// all looked up in it.
const std::filesystem::path kPki = VALDRIN_TEST_PKI_DIR;
const std::vector<std::string> kTestTeams = {
#include "engine/core/selvik/selvik_test_teams.inc"
};
// Has to stay below kTestTeams: objects at namespace scope in one file are initialised from top to
// bottom, and front() needs the list already filled.
const std::string kListedTeam = kTestTeams.front();

// None leaves the code unsigned. Foreign and Maker choose which leaf certificate and key sign()
// loads; both can carry a team identifier, so a test can give them the same team and vary only the
// certificate.
enum class Signer { None, Foreign, Maker };

// Keeps the family and the first described path of every report.
class CapturingWriter : public ZNKReportWriter {
 public:
  std::string name() const override { return "capture"; }
  bool isActive() const override { return true; }
  bool acceptsBinaries() const override { return false; }
  // A report becomes one string such as "HEUR.Selvik.A /tmp/x/Listed.app", with a placeholder when
  // it has no files or its first file has no name, so a mismatch stays readable in a failed
  // expectation. The number of files goes into fileCounts_ at the same index, under the same lock.
  bool write(const ZNKEventReport& report) override {
    std::lock_guard guard(lock_);
    const auto& files = report.files();
    reports_.push_back(report.malwareFamily() + " " +
                       (files.empty() ? std::string("<no files>") : files.front()->fileName.value_or("<none>")));
    fileCounts_.push_back(files.size());
    return true;
  }
  bool write(const vorne::Data&) override { return false; }

  // Returns a copy made under the lock, so the caller can compare it while further reports arrive.
  std::vector<std::string> reports() {
    std::lock_guard guard(lock_);
    return reports_;
  }
  std::vector<std::size_t> fileCounts() {
    std::lock_guard guard(lock_);
    return fileCounts_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> reports_;
  std::vector<std::size_t> fileCounts_;
};

class SelvikTest : public ::testing::Test {
 protected:
  // The verifier is replaced before the test body builds a cache or runs a heuristic, so
  // signatures are judged against the test trust folder and a database path inside the temporary
  // tree.
  void SetUp() override {
    setSignatureMemoryForTesting(std::make_shared<PluginSignatureVerifier>(
        vorne::CodeSigningPaths{kPki / "trust", tree_.path("codesign-db")}));
  }
  // Runs before the fixture's members are destroyed, so the tree holding the database path still
  // exists when the verifier is replaced.
  void TearDown() override { setSignatureMemoryForTesting(nullptr); }

  // The identifier is built from the last path component with its extension, so "Listed.app" is
  // signed as "com.example.selvik.Listed.app", which the cache test expects. The ASSERT leaves
  // only this function: after a failed signing program() and bundle() still return their path,
  // with the test marked as failed.
  void sign(const std::string& path, Signer signer, const std::optional<std::string>& team) {
    vorne::SigningOptions options;
    options.identifier = "com.example.selvik." + std::filesystem::path(path).filename().string();
    options.teamIdentifier = team;
    if (signer == Signer::Maker) {
      options.identity = vorne::SigningIdentity::fromPemFiles(kPki / "orvel-leaf.key", kPki / "orvel-leaf.pem",
                                                              kPki / "orvel-chain.pem");
    } else {
      options.identity = vorne::SigningIdentity::fromPemFiles(kPki / "foreign-leaf.key", kPki / "foreign-leaf.pem", "");
    }
    std::string diagnostic;
    ASSERT_EQ(vorne::signCode(path, options, &diagnostic), vorne::kStatusSuccess) << diagnostic;
  }

  // Parent folders are created first because bundle() passes a nested name. The copy throws when
  // the target exists, so a name can be used only once in a test.
  std::string program(const std::string& name, Signer signer, const std::optional<std::string>& team = kListedTeam) {
    const std::string path = tree_.path(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(VALDRIN_FIXTURE_UNSIGNED, path);
    ::chmod(path.c_str(), 0755);
    if (signer != Signer::None) sign(path, signer, team);
    return path;
  }

  // An application bundle whose main executable is a copy of a test program.
  std::string bundle(const std::string& name, Signer signer, const std::optional<std::string>& team = kListedTeam) {
    const std::string path = tree_.folder(name);
    tree_.file(name + "/Contents/Info.plist",
               vorne::writeXmlPropertyList(vorne::Dictionary{{"CFBundleExecutable", std::string("tool")}}));
    // The executable goes in unsigned and the bundle is signed afterwards as a whole. Signing has
    // to come last, because the signature covers Info.plist and the executable, and a later change
    // to either would break it.
    program(name + "/Contents/Vorne/tool", Signer::None);
    if (signer != Signer::None) sign(path, signer, team);
    return path;
  }

  // A machine whose registry lists the paths and whose guard protects the
  // code files named, enforced or not.
  SelvikMachine machine(std::vector<std::string> paths, bool enforced = true, std::set<std::string> protectedCode = {}) {
    // The three functions are given by position: the registry read, whether protection is
    // enforced, and the question whether a code file is protected. Paths and flags are captured by
    // value because the machine outlives this call's arguments; the last function captures the
    // fixture, which must outlive any cache that uses it.
    return SelvikMachine{
        [paths](std::vector<std::optional<vorne::FileURL>>& urls) {
          for (const auto& path : paths) urls.push_back(vorne::FileURL::fromPath(path));
          return 0;
        },
        [enforced] { return enforced; },
        [this, protectedCode](const std::string& path) {
          // Counted before answering, so a test can tell a guard that said no from one that was
          // not asked.
          ++trustQueries_;
          return protectedCode.count(path) > 0;
        },
    };
  }

  // Keeps order and duplicates, so expectations can count repeated entries.
  static std::vector<std::string> pathsOf(const std::vector<SelvikBundleInfo>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.url.path());
    return paths;
  }

  // Must be declared before manager_, whose initialiser copies this pointer; members are
  // initialised in order of declaration.
  std::shared_ptr<CapturingWriter> writer_ = std::make_shared<CapturingWriter>();
  ZNKReportingManager manager_{{writer_}};
  std::atomic<int> trustQueries_{0};
  valdrin::testing::TemporaryTree tree_;
};

TEST_F(SelvikTest, TheCacheHoldsEveryReadableFolderOrFileThatIsNeitherProtectedNorTheMakers) {
  const std::string listed = bundle("Listed.app", Signer::Foreign);
  const std::string unsignedApp = bundle("Plain.app", Signer::None);
  const std::string plainFile = program("plain-tool", Signer::None);
  // The bytes 0xff and 0xfe cannot occur in valid UTF-8, so this team identifier has to pass
  // through signing, reading and hashing as raw bytes.
  const std::string oddTeam = bundle("Odd.app", Signer::Foreign, std::string("\xff\xfe team"));
  const std::string makers = bundle("Makers.app", Signer::Maker);
  // The fifo and the socket carry an application's extension, so only their file type can rule
  // them out. A plain open of a fifo for reading would wait for a writer and hang the test.
  const std::string fifo = tree_.fifo("Fifo.app");
  const std::string socket = tree_.socket("Socket.app");
  const std::string linkToRoot = tree_.link("Root.app", "/");
  const std::string missing = tree_.path("Gone.app");
  const std::string notABundle = tree_.folder("Empty.app");

  SelvikBundleInfoCache cache(
      machine({listed, unsignedApp, plainFile, oddTeam, makers, fifo, socket, linkToRoot, missing, notABundle}));

  // Of the ten registered paths four remain. The comparison ignores order, so the cache is free to
  // add entries in a different order from the registry.
  EXPECT_THAT(pathsOf(cache.bundleInfos), UnorderedElementsAre(listed, unsignedApp, plainFile, oddTeam));
  const auto found = cache.bundleInfosMatchingTeamIdentifier(kListedTeam);
  // Stops the test here when the count is wrong, since found[0] is read next.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].url.path(), listed);
  EXPECT_EQ(found[0].bundleIdentifier, "com.example.selvik.Listed.app");
  EXPECT_EQ(found[0].hashedTeamIdentifier, sha256Hex(kListedTeam));
  EXPECT_EQ(found[0].hashedBundleIdentifier, sha256Hex(std::string("com.example.selvik.Listed.app")));
  const auto odd = cache.bundleInfosMatchingHashedTeamIdentifier(sha256Hex(std::string("\xff\xfe team")));
  EXPECT_THAT(pathsOf(odd), ElementsAre(oddTeam));

  // Unsigned code enters with every identifier absent, and an absent team
  // matches exactly those entries.
  EXPECT_THAT(pathsOf(cache.bundleInfosMatchingTeamIdentifier(std::nullopt)),
              UnorderedElementsAre(unsignedApp, plainFile));
  EXPECT_THAT(pathsOf(cache.bundleInfosMatchingHashedTeamIdentifier(std::nullopt)),
              UnorderedElementsAre(unsignedApp, plainFile));
  for (const auto& entry : cache.bundleInfosMatchingTeamIdentifier(std::nullopt)) {
    EXPECT_FALSE(entry.bundleIdentifier || entry.hashedBundleIdentifier || entry.hashedTeamIdentifier);
  }

  // Heuristic A reports the listed team's application only.
  runSelvikHeuristicA(cache, manager_);
  // Odd.app has a team too and is in the cache, yet gives no report because its digest is not
  // listed; the unsigned entries have no digest to match.
  EXPECT_THAT(writer_->reports(), ElementsAre("HEUR.Selvik.A " + listed));
}

TEST_F(SelvikTest, HeuristicAReportsOncePerRegisteredUrlEachDescribingTheBundle) {
  const std::string listed = bundle("Listed.app", Signer::Foreign);
  // The link leads to a signed bundle of the listed team, but its entry keeps the link's own path,
  // which the report then shows.
  const std::string elsewhere = tree_.link("Elsewhere.app", listed);
  const std::string otherTeam = bundle("Other.app", Signer::Foreign, kTestTeams.back());
  const std::string unlisted = bundle("Unlisted.app", Signer::Foreign, std::string("VDNOTLISTED"));

  SelvikBundleInfoCache cache(machine({listed, elsewhere, otherTeam, unlisted, listed}));
  // Five registered URLs give five entries: neither the repeated URL nor the link to the same
  // bundle is merged.
  ASSERT_EQ(cache.bundleInfos.size(), 5u);
  runSelvikHeuristicA(cache, manager_);

  // Digest by digest in list order: the first test team before the last.
  const auto reports = writer_->reports();
  // Three entries of the first team and one of the last make four; the unlisted team adds none.
  // The size is asserted because the lines below index up to 3.
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(reports.begin(), reports.begin() + 3),
              UnorderedElementsAre("HEUR.Selvik.A " + listed, "HEUR.Selvik.A " + listed,
                                   "HEUR.Selvik.A " + elsewhere));
  EXPECT_EQ(reports[3], "HEUR.Selvik.A " + otherTeam);
  // The bundle folder and what lies below it; the registered link is
  // described by what it points to, without its contents.
  for (const auto count : writer_->fileCounts()) EXPECT_GE(count, 1u);
  EXPECT_THAT(writer_->fileCounts(), ::testing::Contains(5u));
}

TEST_F(SelvikTest, ProtectedApplicationsAreLeftOutOnlyWhileTheProtectionIsEnforced) {
  const std::string listed = bundle("Protected.app", Signer::Foreign);
  const std::string tool = program("protected-tool", Signer::Foreign);
  // The guard names the bundle's inner executable, not the bundle folder, so the cache has to find
  // a bundle's main executable before it asks. The plain tool is asked about under its own path.
  const std::set<std::string> guarded = {listed + "/Contents/Vorne/tool", tool};

  SelvikBundleInfoCache enforced(machine({listed, tool}, true, guarded));
  EXPECT_THAT(enforced.bundleInfos, IsEmpty());
  // One question for each of the two registered paths.
  EXPECT_EQ(trustQueries_.load(), 2);

  // The counter belongs to the fixture and still holds the 2 from the first cache.
  trustQueries_ = 0;
  SelvikBundleInfoCache allowed(machine({listed, tool}, false, guarded));
  EXPECT_THAT(pathsOf(allowed.bundleInfos), UnorderedElementsAre(listed, tool));
  // With protection not enforced the guard is not even asked, although it would have answered yes
  // for both.
  EXPECT_EQ(trustQueries_.load(), 0);
}

TEST_F(SelvikTest, AFailedRegistryLeavesTheCacheEmpty) {
  SelvikMachine failing = machine({});
  // Delivers an absent URL together with a nonzero status, where the working registry returns 0,
  // so the cache has to cope with both at once.
  failing.registeredApplications = [](std::vector<std::optional<vorne::FileURL>>& urls) {
    urls.push_back(std::nullopt);
    return 100201;
  };
  SelvikBundleInfoCache cache(failing);
  EXPECT_THAT(cache.bundleInfos, IsEmpty());
  // An absent team matches unsigned entries, so an empty answer here shows that the absent URL did
  // not become one.
  EXPECT_THAT(cache.bundleInfosMatchingTeamIdentifier(std::nullopt), IsEmpty());
  EXPECT_THAT(cache.bundleInfosMatchingHashedTeamIdentifier(sha256Hex(kListedTeam)), IsEmpty());
  runSelvikHeuristicA(cache, manager_);
  EXPECT_THAT(writer_->reports(), IsEmpty());
}

TEST_F(SelvikTest, PopulatingAgainRebuildsTheSameContent) {
  const std::string listed = bundle("Listed.app", Signer::Foreign);
  SelvikBundleInfoCache cache(machine({listed, listed}));
  // The constructor has already populated the cache, as the other tests rely on, so this is the
  // second run. It has to replace the entries: appending would give four instead of two.
  cache.populate();
  EXPECT_THAT(pathsOf(cache.bundleInfos), ElementsAre(listed, listed));
}

// startTime keeps its default value, so a record made with a real pid does not match that process
// until the test sets the time.
std::shared_ptr<ZNKProcessInfo> processRunning(const std::string& path, pid_t pid = 0) {
  auto info = std::make_shared<ZNKProcessInfo>();
  info->pid = pid;  // no process: judged by its path alone
  info->executablePath = path;
  return info;
}

TEST_F(SelvikTest, HeuristicBReportsEachProcessOfAListedExecutable) {
  const std::string listed = program("listed-tool", Signer::Foreign);
  const std::string makers = program("makers-tool", Signer::Maker);
  const std::string unlisted = program("unlisted-tool", Signer::Foreign, std::string("VDNOTLISTED"));
  const std::string noTeam = program("teamless-tool", Signer::Foreign, std::nullopt);
  const std::string unsignedTool = program("unsigned-tool", Signer::None);
  const std::string deleted = program("deleted-tool", Signer::Foreign);
  // Removed only after signing, so the recorded path is well formed but leads to no file.
  std::filesystem::remove(deleted);
  const std::string fifo = tree_.fifo("fifo-tool");
  auto trusted = processRunning(program("trusted-tool", Signer::Foreign));
  // Signed just like the listed tool, so this flag alone is what keeps it out of the reports.
  trusted->isKDWTrusted = true;

  runSelvikHeuristicB({processRunning(listed), processRunning(listed), processRunning(makers),
                       processRunning(unlisted), processRunning(noTeam), processRunning(unsignedTool),
                       processRunning(deleted), processRunning(fifo), processRunning(""), trusted, nullptr},
                      manager_);
  // Eleven entries, the null one included, give two reports: the listed path appears twice and
  // each process is reported for itself.
  EXPECT_THAT(writer_->reports(), ElementsAre("HEUR.Selvik.B " + listed, "HEUR.Selvik.B " + listed));
}

TEST_F(SelvikTest, HeuristicBSkipsARunningProcessWhoseExecutableWasReplaced) {
  // This test program stands for a process of the picture: while it runs,
  // the file now at its recorded path is not the image it runs.
  const std::string listed = program("listed-tool", Signer::Foreign);
  const auto record = bsdInfo(::getpid());
  ASSERT_TRUE(record);
  auto running = processRunning(listed, ::getpid());
  // Taken from the kernel's record of this very process, so pid and start time together identify
  // it as still running.
  running->startTime = std::chrono::sys_seconds{std::chrono::seconds{record->pbi_start_tvsec}};
  // A pid whose start time differs is another process now: the path decides.
  auto reused = processRunning(listed, ::getpid());

  // The two records share pid and path and differ only in startTime. The running one is skipped
  // and the other is judged by the signed file at its path, which leaves one report.
  runSelvikHeuristicB({running, reused}, manager_);
  EXPECT_THAT(writer_->reports(), ElementsAre("HEUR.Selvik.B " + listed));
}

}  // namespace
}  // namespace valdrin::engine
