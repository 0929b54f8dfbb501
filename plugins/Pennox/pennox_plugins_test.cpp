// The three Pennox classes over installations laid out in a temporary folder,
// with the hub's job API doubled: which statuses each class reports for
// which installation, what the merge of the three makes of them, what is
// removed, and that names taken from the malware's files never lead a
// deletion out of the installation.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dsl/executor/testing/executor_doubles.h"
#include "framework/files/path/testing/recording_links.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/runtime/collator/status_collator.h"
#include "platform/log/testing.h"
#include "platform/values/plist_io.h"
#include "plugins/Pennox/pennox_plugins.h"

namespace valdrin {
namespace {

namespace fs = std::filesystem;
using dsl::testing::DoublesHub;
using dsl::testing::Journal;
using dsl::testing::JournalJob;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Code = ValdrinPluginCompletionStatus::Code;

// A daemon job whose purge deletes its executable, as the job API's does
// (and fails, as the job API's does, when the executable is already gone).
class PurgingJob : public JournalJob {
 public:
  using JournalJob::JournalJob;
  void purge() override {
    // The base call comes first: a job set to fail its purge throws here, so its executable stays
    // on disk, which the test of failing purges checks.
    JournalJob::purge();
    executable()->deleteItem();
  }
};

class PennoxHub : public DoublesHub {
 public:
  PennoxHub(Journal journal, std::shared_ptr<ValdrinPluginAPIPath> files)
      : DoublesHub(std::move(journal)), files_(std::move(files)) {}
  // Only the file API is replaced: deletions really happen in the temporary folder, while jobs and
  // root status stay doubles that a test can set.
  std::shared_ptr<ValdrinPluginAPIPath> file() const override { return files_; }

 private:
  std::shared_ptr<ValdrinPluginAPIPath> files_;
};

// One status as the tests compare it.
using Reported = std::pair<Code, std::string>;

// What one run of the three classes gave: each class's statuses in the order reported, and the
// code merged from the values their run methods returned, not from these lists.
struct Outcome {
  std::vector<Reported> ab, c, d;
  Code merged;
};

std::string plistText(const vorne::Dictionary& values) { return vorne::writeXmlPropertyList(vorne::Value(values)); }
// Makes a string value. The type matters to the plugin: rows that pass a number instead, such as
// vorne::Value(7) for "name", expect the entry to be treated as absent.
vorne::Value text(const std::string& value) { return vorne::Value(value); }

// A temporary folder laid out as the plugin's table lays out a machine, the
// three classes made with that layout, and a hub of doubles whose file API
// is the real one.
class Installations {
 public:
  // Preferences is made at once because variant D tells a missing folder from an empty one: with
  // it a bare machine gives "Can't find the plist file", without it "Not root user and cannot find
  // the folder."
  Installations() {
    tree.folder("Preferences");
    // Names are appended to these prefixes as plain text, so the closing "/" or "/." is part of
    // the value: "Shared/." + "pd.pnxkey" + ".state" gives Shared/.pd.pnxkey.state. The distinct
    // suffixes .helper and .helper-c keep the executables of A and C apart even under one name.
    layout = PennoxLayout{
        .searchLocation = tree.path("Preferences/.naming.plist"),
        .searchLocationC = tree.path("Preferences/.naming-c.plist"),
        .changeNetFile = tree.path("Scripts/changenet"),
        .proxyFile = tree.path("Scripts/proxy.conf"),
        .runScript1 = tree.path("Scripts/run-1.sh"),
        .runScript2 = tree.path("Scripts/run-2.sh"),
        .plistFolder = tree.path("Preferences/"),
        .plistNameSuffix = ".agent.plist",
        .daemonExecutableFolder = tree.path("Helpers/"),
        .daemonExecutableSuffixA = ".helper",
        .daemonExecutableSuffixC = ".helper-c",
        .namedFolderPrefix = tree.path("Support/"),
        .extraFilePrefix = tree.path("Shared/."),
        .extraFileSuffix = ".state",
        .keyMarker = ".pnxkey",
    };
  }

  // The naming list of variants A and A UPD; `values` as given.
  void naming(const vorne::Dictionary& values) { tree.file("Preferences/.naming.plist", plistText(values)); }

  // The entry comes from the same file API the hub hands to the plugins. Daemons keep the order in
  // which they are planted; the tests rely on it for the journal's order and when they pick a job
  // with front().
  void daemonFor(const std::string& label, const std::string& executable) {
    hub.servioAPI->daemons.push_back(std::make_shared<PurgingJob>(journal, label, links.api->getEntry(executable)));
  }

  // Lays out the four parts the variants share: property list, folder, executable and daemon. The
  // paths come from the layout and are absolute, while the tree takes them relative to its root,
  // hence the conversions. The file inside the folder makes it non-empty, so its removal has to be
  // recursive.
  void installation(const std::string& plist, const std::string& folder, const std::string& executable,
                    const std::string& label) {
    tree.file(fs::relative(plist, tree.root()), plistText({{"marker", text("pennox test")}}));
    tree.file(fs::relative(folder, tree.root()) / "data", "pennox test data");
    tree.file(fs::relative(executable, tree.root()), "#!/bin/sh\n");
    daemonFor(label, executable);
  }

  // Writes no naming list: A and A UPD share one file, so a test calls naming() itself with the
  // keys it wants, and a list written here would overwrite them.
  void plantA(const std::string& name = "pa") {
    installation(a1(name), a2(name), a4(name), "job.a");
  }
  // Like plantA this leaves the naming list to the caller. It adds both run scripts, since the
  // plugin deletes them only as a pair.
  void plantUpd(const std::string& name = "pu") {
    installation(layout.installationPlist(name), layout.familyFolder(name), u2(name), "job.upd");
    tree.file("Scripts/run-1.sh", "#!/bin/sh\n");
    tree.file("Scripts/run-2.sh", "#!/bin/sh\n");
  }
  // C has a naming list to itself, so it can be written here without disturbing A or A UPD.
  void plantC(const std::string& name = "pc") {
    tree.file("Preferences/.naming-c.plist", plistText({{"name", text(name)}}));
    installation(layout.installationPlist(name), layout.familyFolder(name), c2(name), "job.c");
  }
  // The default key carries the marker because findKeyFile accepts only names ending in marker +
  // ".plist": the list is com.pd.pnxkey.plist, which yields the key pd.pnxkey again.
  void plantD(const std::string& key = "pd.pnxkey") {
    installation(d1(key), layout.familyFolder(key), layout.daemonExecutable(key, ".plist"), "job.d");
    // Replaces the generic list that installation() has just written, so it must come after it.
    // Variant D is recognised by a dist_channel_id that is a string.
    tree.file(fs::relative(d1(key), tree.root()), plistText({{"dist_channel_id", text("42")}}));
    tree.file(fs::relative(d4(key), tree.root()), "state");
  }
  // One naming list carries the keys of both A and A UPD. The planting order A, A UPD, C, D is
  // also the order of the daemons in the hub.
  void plantAll() {
    naming({{"name", text("pa")}, {"user_id", text("501")}, {"name_upd", text("pu")}});
    plantA();
    plantUpd();
    plantC();
    plantD();
  }

  std::string a1(const std::string& name = "pa") const { return layout.installationPlist(name); }
  std::string a2(const std::string& name = "pa") const { return layout.familyFolder(name); }
  std::string a4(const std::string& name = "pa") const {
    return layout.daemonExecutable(name, layout.daemonExecutableSuffixA);
  }
  // A UPD's executable ends in ".plist" although it is a program; D's does too. It lies in the
  // folder of executables, not among the property lists.
  std::string u2(const std::string& name = "pu") const { return layout.daemonExecutable(name, ".plist"); }
  std::string c2(const std::string& name = "pc") const {
    return layout.daemonExecutable(name, layout.daemonExecutableSuffixC);
  }
  // Built so that findKeyFile, which strips "com." and ".plist", gets back the key passed in, as
  // long as the key contains neither text.
  std::string d1(const std::string& key = "pd.pnxkey") const { return layout.plistFolder + "com." + key + ".plist"; }
  std::string d4(const std::string& key = "pd.pnxkey") const {
    return layout.extraFilePrefix + key + layout.extraFileSuffix;
  }

  // To be read after run(): the list holds what the plugin has reported so far, in order,
  // including text that the merged code doesn't show.
  static std::vector<Reported> reported(FramePlugin& plugin) {
    std::vector<Reported> out;
    for (const auto& status : plugin.statusReports().statuses) out.emplace_back(status.statusCode(), status.description());
    return out;
  }

  // The three classes in the executable's order, each new, and their merge.
  Outcome runAll() {
    // New objects for each call, so that a second runAll() in one test sees the second run's
    // statuses alone.
    PennoxABPlugin ab("Pennox", layout);
    PennoxCPlugin c("Pennox", layout);
    PennoxDPlugin d("Pennox", layout);
    const vorne::UUID pipeline;
    // The elements of a braced list are evaluated from left to right, so AB, C and D really run in
    // this order. As plain function arguments their order would be unspecified, and the journal's
    // order with it.
    const auto merged = VDPluginStatusCollator::mergedCode(
        {ab.run(pipeline, hub, std::nullopt), c.run(pipeline, hub, std::nullopt), d.run(pipeline, hub, std::nullopt)});
    return {reported(ab), reported(c), reported(d), merged};
  }

  // Uses lstat so that a link counts as present even when its target is gone. The link to C's
  // executable is such a case: it dangles once the executable is deleted, and must still be
  // reported as there.
  static bool present(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
  }

  // The order of these members matters: they are initialised as declared, and hub takes journal
  // and links.api, so both must stand before it. The layout is filled in by the constructor's
  // body, once the tree exists.
  testing::TemporaryTree tree;
  testing::RecordingFileAPILinks links;
  Journal journal = dsl::testing::newJournal();
  PennoxHub hub{journal, links.api};
  PennoxLayout layout;
};

// The test framework makes a new fixture for each test, so each starts with its own empty tree,
// journal and hub.
class PennoxTest : public ::testing::Test, public Installations {};

// AB and C both report this text, for a missing naming list as well as for a run without root.
const Reported kNoNamingList{Code::NoThreatDetected, "Plist doesn't exist. No threat detected."};
const Reported kNoKeyFile{Code::NoThreatDetected, "Can't find the plist file"};
const Reported kFoundA{Code::ThreatDetected, "Found Pennox A not A UPD infection."};
// Differs from kFound by the missing full stop. The comparison is exact, so the two can't stand in
// for each other.
const Reported kFoundUpd{Code::ThreatDetected, "Found infection"};
const Reported kFound{Code::ThreatDetected, "Found infection."};
const Reported kRemoved{Code::ThreatRemediated, "Remediate the infection."};
// D adds this after its removal, whether that succeeded or failed. Being NoThreatDetected, it
// leaves the merged code as it was: found, remediated and this still merge to ThreatRemediated.
const Reported kDidntFind{Code::NoThreatDetected, "Didn't find the related filename"};
const Reported kSomeMissing{Code::Fail, "Some files are missing."};

// Each variant alone, A with A UPD, all four, and installations with a path
// missing: every class's statuses and the executable's merged code.
TEST(PennoxStatusTest, EachInstallationGivesItsClassesStatusesAndTheMergedCode) {
  using PennoxTest = Installations;
  struct Row {
    const char* what;
    std::function<void(PennoxTest&)> plant;
    // A function, unlike c and d, because some of AB's texts contain full paths, which are known
    // only once the row's temporary tree exists.
    std::function<std::vector<Reported>(PennoxTest&)> ab;
    std::vector<Reported> c, d;
    Code merged;
  };
  const auto noAB = [](PennoxTest&) { return std::vector<Reported>{kNoNamingList}; };
  // Each row gives the planting, the expected statuses of AB, C and D, and the merged code. An
  // empty list of statuses differs from kNoNamingList: the naming list was there but led to no
  // installation.
  const Row rows[] = {
      {"nothing", [](PennoxTest&) {}, noAB, {kNoNamingList}, {kNoKeyFile}, Code::NoThreatDetected},
      {"A alone",
       [](PennoxTest& t) {
         // A needs both "name" and "user_id". The value of user_id only has to be a string for
         // these rows.
         t.naming({{"name", text("pa")}, {"user_id", text("501")}});
         t.plantA();
       },
       [](PennoxTest&) { return std::vector<Reported>{kFoundA, kRemoved}; }, {kNoNamingList}, {kNoKeyFile},
       Code::ThreatRemediated},
      {"A UPD alone",
       [](PennoxTest& t) {
         t.naming({{"name_upd", text("pu")}});
         t.plantUpd();
       },
       [](PennoxTest&) { return std::vector<Reported>{kFoundUpd, kRemoved}; }, {kNoNamingList}, {kNoKeyFile},
       Code::ThreatRemediated},
      {"A without user_id: only A UPD is examined",
       [](PennoxTest& t) {
         // A is planted in full, so its absence from the statuses comes from the missing user_id
         // alone and not from missing files.
         t.naming({{"name", text("pa")}, {"name_upd", text("pu")}});
         t.plantA();
         t.plantUpd();
       },
       [](PennoxTest&) { return std::vector<Reported>{kFoundUpd, kRemoved}; }, {kNoNamingList}, {kNoKeyFile},
       Code::ThreatRemediated},
      {"C alone", [](PennoxTest& t) { t.plantC(); }, noAB, {kFound, kRemoved}, {kNoKeyFile}, Code::ThreatRemediated},
      {"D alone", [](PennoxTest& t) { t.plantD(); }, noAB, {kNoNamingList}, {kFound, kRemoved, kDidntFind},
       Code::ThreatRemediated},
      {"all four", [](PennoxTest& t) { t.plantAll(); },
       [](PennoxTest&) { return std::vector<Reported>{kFoundA, kRemoved, kFoundUpd, kRemoved}; },
       {kFound, kRemoved}, {kFound, kRemoved, kDidntFind}, Code::ThreatRemediated},
      {"A1 missing: A stops the run, A UPD unexamined",
       [](PennoxTest& t) {
         // The other variants are whole, which shows the mixed merge: AB fails while C and D
         // remediate, giving ThreatPartiallyRemediated. Where AB fails and nothing else is
         // removed, as in the rows below, the merge is FailedToRemediate.
         t.plantAll();
         fs::remove(t.a1());
       },
       [](PennoxTest& t) { return std::vector<Reported>{{Code::Fail, t.a1() + " file missing."}}; },
       {kFound, kRemoved}, {kFound, kRemoved, kDidntFind}, Code::ThreatPartiallyRemediated},
      {"A's purge fails, A UPD is removed: AB's partial removal counts as failed",
       [](PennoxTest& t) {
         t.naming({{"name", text("pa")}, {"user_id", text("501")}, {"name_upd", text("pu")}});
         t.plantA();
         t.plantUpd();
         // front() is A's job because plantA() ran before plantUpd(). Unlike a missing file of A,
         // a failed purge doesn't keep A UPD from being examined and removed.
         std::static_pointer_cast<JournalJob>(t.hub.servioAPI->daemons.front())->failing = {"purge"};
       },
       [](PennoxTest&) {
         return std::vector<Reported>{
             kFoundA, {Code::FailedToRemediate, "Failed to remediate threat: purge refused"}, kFoundUpd, kRemoved};
       },
       {kNoNamingList}, {kNoKeyFile}, Code::FailedToRemediate},
      {"A's family folder a file",
       [](PennoxTest& t) {
         t.naming({{"name", text("pa")}, {"user_id", text("501")}});
         t.plantA();
         fs::remove_all(t.a2());
         // Something now exists at the folder's path but is no folder, and it is reported just
         // like a missing one. The old folder has to go first to make room for the file.
         t.tree.file(fs::relative(t.a2(), t.tree.root()), "not a folder");
       },
       [](PennoxTest& t) { return std::vector<Reported>{{Code::Fail, t.a2() + " file missing."}}; },
       {kNoNamingList}, {kNoKeyFile}, Code::FailedToRemediate},
      {"A4 missing",
       [](PennoxTest& t) {
         t.naming({{"name", text("pa")}, {"user_id", text("501")}});
         t.plantA();
         fs::remove(t.a4());
       },
       [](PennoxTest& t) { return std::vector<Reported>{{Code::Fail, t.a4() + " files are missing."}}; },
       {kNoNamingList}, {kNoKeyFile}, Code::FailedToRemediate},
      {"A UPD's folder missing",
       [](PennoxTest& t) {
         t.naming({{"name_upd", text("pu")}});
         t.plantUpd();
         fs::remove_all(t.layout.familyFolder("pu"));
       },
       [](PennoxTest&) { return std::vector<Reported>{kSomeMissing}; }, {kNoNamingList}, {kNoKeyFile},
       Code::FailedToRemediate},
      {"C's executable missing",
       [](PennoxTest& t) {
         t.plantC();
         fs::remove(t.c2());
       },
       noAB, {kSomeMissing}, {kNoKeyFile}, Code::FailedToRemediate},
      {"D's extra file missing",
       [](PennoxTest& t) {
         t.plantD();
         // An incomplete D counts as not found, whereas an incomplete A, A UPD or C is a Fail. The
         // merged code is therefore NoThreatDetected here.
         fs::remove(t.d4());
       },
       noAB, {kNoNamingList}, {{Code::NoThreatDetected, "File doesn't exist."}}, Code::NoThreatDetected},
      {"D's list without dist_channel_id",
       [](PennoxTest& t) {
         t.plantD();
         // The field is there, but as the number 42 instead of a string, and is treated as if the
         // list lacked it.
         t.tree.file(fs::relative(t.d1(), t.tree.root()), plistText({{"dist_channel_id", vorne::Value(42)}}));
       },
       noAB, {kNoNamingList},
       {{Code::NoThreatDetected, "The plist doesn't include the field we are looking for."}}, Code::NoThreatDetected},
      {"D's list no property list",
       [](PennoxTest& t) {
         t.plantD();
         t.tree.file(fs::relative(t.d1(), t.tree.root()), "not a property list");
       },
       noAB, {kNoNamingList}, {{Code::NoThreatDetected, "Cannot get content of the preference pilst"}},
       Code::NoThreatDetected},
      {"naming lists no dictionaries",
       [](PennoxTest& t) {
         // Two ways for a naming list to be unusable: a property list whose top level is an array
         // for AB, and an empty file for C. Each class fails with its own text.
         t.tree.file("Preferences/.naming.plist", vorne::writeXmlPropertyList(vorne::Value(vorne::Array{text("x")})));
         t.tree.file("Preferences/.naming-c.plist", "");
       },
       [](PennoxTest&) { return std::vector<Reported>{{Code::Fail, "Failed to get plist value."}}; },
       {{Code::Fail, "Search location error."}}, {kNoKeyFile}, Code::FailedToRemediate},
      {"naming list of 20 MB",
       [](PennoxTest& t) {
         // The list is well formed and names an installation that is planted; just its size, 20 <<
         // 20 = 20,971,520 characters in one value, makes reading fail. It must end as a Fail and
         // not as a detection.
         t.tree.file("Preferences/.naming.plist",
                     plistText({{"name", text("pa")}, {"user_id", text(std::string(20 << 20, 'x'))}}));
         t.plantA();
       },
       [](PennoxTest&) { return std::vector<Reported>{{Code::Fail, "Failed to get plist value."}}; },
       {kNoNamingList}, {kNoKeyFile}, Code::FailedToRemediate},
      {"names that are numbers",
       [](PennoxTest& t) {
         // Values of the wrong type are skipped without a status, so AB and C both report nothing
         // at all and the merge of the empty runs is NoThreatDetected.
         t.naming({{"name", vorne::Value(7)}, {"user_id", text("501")}, {"name_upd", vorne::Value(8)}});
         t.tree.file("Preferences/.naming-c.plist", plistText({{"name", vorne::Value(9)}}));
       },
       [](PennoxTest&) { return std::vector<Reported>{}; }, {}, {kNoKeyFile}, Code::NoThreatDetected},
      {"a key that loses its marker with the prefix",
       [](PennoxTest& t) { t.tree.file("Preferences/com.xcom.pnxkey.plist", ""); }, noAB, {kNoNamingList},
       {{Code::NoThreatDetected, "Key file doesn't have the string we are looking for."}}, Code::NoThreatDetected},
      {"no folder of property lists",
       [](PennoxTest& t) { fs::remove_all(t.tree.path("Preferences")); }, noAB, {kNoNamingList},
       {{Code::NoThreatDetected, "Not root user and cannot find the folder."}}, Code::NoThreatDetected},
      {"a file where the folder of property lists should be",
       [](PennoxTest& t) {
         fs::remove_all(t.tree.path("Preferences"));
         // D tells this from a missing folder: something exists at the path, but listing it gives
         // nothing, so the key file is what can't be found.
         t.tree.file("Preferences", "no folder");
       },
       noAB, {kNoNamingList}, {kNoKeyFile}, Code::NoThreatDetected},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new tree and hub for each row, so nothing a row deletes or plants reaches the next one.
    Installations t;
    row.plant(t);
    const auto outcome = t.runAll();
    EXPECT_THAT(outcome.ab, ElementsAreArray(row.ab(t)));
    EXPECT_THAT(outcome.c, ElementsAreArray(row.c));
    EXPECT_THAT(outcome.d, ElementsAreArray(row.d));
    EXPECT_EQ(outcome.merged, row.merged);
  }
}

TEST_F(PennoxTest, AllFourAreRemovedAndTheNextRunFindsNothing) {
  plantAll();
  ASSERT_EQ(runAll().merged, Code::ThreatRemediated);

  // The shared naming list is among the deleted paths because A UPD removes it. With A alone it
  // would stay, as the next test shows.
  for (const auto& path : {a1(), a2(), a4(), layout.searchLocation, layout.installationPlist("pu"),
                           layout.familyFolder("pu"), u2(), layout.runScript1, layout.runScript2,
                           layout.searchLocationC, layout.installationPlist("pc"), layout.familyFolder("pc"), c2(),
                           d1(), layout.familyFolder("pd.pnxkey"), d4(), layout.daemonExecutable("pd.pnxkey", ".plist")}) {
    EXPECT_FALSE(present(path)) << path;
  }
  // Each daemon purged once; the purge deleted the executable, which then
  // counts as removed when the variant's own deletion comes to it.
  EXPECT_THAT(*journal, ElementsAreArray({"purge job.a", "purge job.upd", "purge job.c", "purge job.d"}));

  // With the naming list gone AB reports its absence, instead of the empty list of statuses it
  // gives when the list is left but the installation is not.
  const auto again = runAll();
  EXPECT_THAT(again.ab, ElementsAreArray({kNoNamingList}));
  EXPECT_EQ(again.merged, Code::NoThreatDetected);
}

// Variant A leaves its naming list; with the rest gone the installation
// counts as removed, not as incomplete, so later runs end clean. An
// installation with only some paths gone stays incomplete.
TEST_F(PennoxTest, VariantAWithOnlyItsNamingListLeftIsNotInstalled) {
  naming({{"name", text("pa")}, {"user_id", text("501")}});
  plantA();
  ASSERT_EQ(runAll().merged, Code::ThreatRemediated);
  EXPECT_TRUE(present(layout.searchLocation));

  const auto again = runAll();
  EXPECT_THAT(again.ab, IsEmpty());
  EXPECT_EQ(again.merged, Code::NoThreatDetected);

  // Brings back one of A's paths. The installation is now partly there, so it is examined again
  // and fails at the first path missing, the property list, although the executable is gone as
  // well.
  tree.folder(fs::relative(a2(), tree.root()));
  EXPECT_THAT(runAll().ab, ElementsAreArray({Reported{Code::Fail, a1() + " file missing."}}));
}

TEST_F(PennoxTest, AUserRunReportsNothingFoundAndLeavesTheInstallation) {
  plantAll();
  // The installations are complete, so the statuses below come from the user's rights alone, and
  // the texts are those of a machine without the files.
  hub.root = false;
  const auto outcome = runAll();
  EXPECT_THAT(outcome.ab, ElementsAreArray({kNoNamingList}));
  EXPECT_THAT(outcome.c, ElementsAreArray({kNoNamingList}));
  EXPECT_THAT(outcome.d, ElementsAreArray({Reported{Code::NoThreatDetected, "Not root user and cannot find the folder."}}));
  EXPECT_EQ(outcome.merged, Code::NoThreatDetected);
  EXPECT_TRUE(present(a4()));
  // No daemon may be touched without root: an empty journal rules out unloading as well as
  // purging.
  EXPECT_THAT(*journal, IsEmpty());
}

// The order of each variant's removal shows when its purge fails: A has
// deleted two files by then, C and D nothing; what is deleted stays deleted.
TEST_F(PennoxTest, APurgeThatFailsEndsTheVariantsRemoval) {
  plantAll();
  // All four jobs refuse, so each variant gets as far as its own purge. A's failure doesn't stop A
  // UPD, and D still adds its closing status.
  for (const auto& job : hub.servioAPI->daemons) std::static_pointer_cast<JournalJob>(job)->failing = {"purge"};
  const auto outcome = runAll();
  const Reported failed{Code::FailedToRemediate, "Failed to remediate threat: purge refused"};
  EXPECT_THAT(outcome.ab, ElementsAreArray({kFoundA, failed, kFoundUpd, failed}));
  EXPECT_THAT(outcome.c, ElementsAreArray({kFound, failed}));
  EXPECT_THAT(outcome.d, ElementsAreArray({kFound, failed, kDidntFind}));
  EXPECT_EQ(outcome.merged, Code::FailedToRemediate);

  EXPECT_FALSE(present(a1()));
  EXPECT_FALSE(present(a2()));
  // The executable is deleted by the purge or after it, never before, so a refused purge leaves it
  // for a later run.
  EXPECT_TRUE(present(a4()));
  EXPECT_FALSE(present(layout.runScript1));  // A UPD deletes its scripts and lists first
  EXPECT_FALSE(present(layout.searchLocation));
  EXPECT_TRUE(present(u2()));
  EXPECT_TRUE(present(layout.familyFolder("pc")));
  EXPECT_TRUE(present(c2()));
  EXPECT_TRUE(present(layout.familyFolder("pd.pnxkey")));
  EXPECT_TRUE(present(d1()));
}

TEST_F(PennoxTest, AJobListThatFailsIsAFailedRemoval) {
  plantC();
  // The listing itself fails, before any single job is reached. The installation has been found by
  // then, so kFound comes first and the error becomes a failed removal.
  hub.servioAPI->failing = {"daemons"};
  EXPECT_THAT(runAll().c,
              ElementsAreArray({kFound, Reported{Code::FailedToRemediate, "Failed to remediate threat: cannot list daemons"}}));
  EXPECT_TRUE(present(c2()));
}

// Only a daemon whose executable path is the variant's own, exactly, is
// purged: not one that runs it through a link, nor one that names none. A
// second daemon of the same executable is unloaded and its job file removed
// without a second deletion of the executable.
TEST_F(PennoxTest, OnlyDaemonsOfTheVariantsOwnExecutablePathArePurged) {
  plantC();
  const auto link = tree.link("Helpers/link-to-c", c2());
  daemonFor("job.link", link);
  // A plain JournalJob, as it names no executable: PurgingJob's purge would have nothing to
  // delete.
  hub.servioAPI->daemons.push_back(std::make_shared<JournalJob>(journal, "job.none"));
  daemonFor("job.c2", c2());

  EXPECT_THAT(runAll().c, ElementsAreArray({kFound, kRemoved}));
  // job.c comes first because plantC() registered it first. Its purge deletes the executable, and
  // a second purge would fail on the missing file, so job.c2 is handled in two separate steps.
  // job.link and job.none don't appear.
  EXPECT_THAT(*journal, ElementsAreArray({"purge job.c", "unload job.c2", "removePlist job.c2"}));
  EXPECT_FALSE(present(c2()));
  EXPECT_TRUE(present(link));
}

TEST_F(PennoxTest, RunScriptsAreDeletedOnlyWhenBothAreThere) {
  naming({{"name_upd", text("pu")}});
  plantUpd();
  // With one script gone the other is left in place, and the removal still counts as complete.
  fs::remove(layout.runScript2);
  EXPECT_THAT(runAll().ab, ElementsAreArray({kFoundUpd, kRemoved}));
  EXPECT_TRUE(present(layout.runScript1));
}

TEST(PennoxNamesTest, OnlyAPlainPathComponentIsAnInstallationName) {
  // Dots are refused only as a whole name, so "a..b" passes. Length isn't tested either: 4,096
  // characters pass here and fail later, when no such path exists. The string with a zero byte
  // needs its length of 3 given, since it would otherwise end at the zero and be the usable name
  // "a".
  const std::pair<std::string, bool> names[] = {
      {"pennox", true},       {".hidden", true},  {"a..b", true},     {std::string(4096, 'x'), true},
      {"", false},            {".", false},       {"..", false},      {"../x", false},
      {"a/b", false},         {"/", false},       {"x\n", false},     {std::string("a\0b", 3), false},
  };
  for (const auto& [name, usable] : names) EXPECT_EQ(isUsableInstallationName(name), usable) << name;
}

// Names from the malware's lists that would lead out of the installation,
// or make a family folder of the folder that holds them all, are treated as
// absent: nothing is examined, nothing changes, and one line says why. Every
// path such a name composes is planted, so that without the check the
// variants would be found whole and removed.
TEST(PennoxNamesTest, NamesThatLeaveTheInstallationAreTreatedAsAbsent) {
  for (const std::string name : {"../x", "a/b", ".", "..", "", "x\n"}) {
    SCOPED_TRACE(name);
    Installations t;
    std::vector<std::string> planted;
    // Creates the parent folders itself, since names such as "a/b" and "../x" put the files into
    // folders the layout doesn't have. Each path is remembered for the check that nothing was
    // deleted.
    const auto plantFile = [&](const fs::path& path) {
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "kept";
      planted.push_back(path);
    };
    for (const auto& path : {t.a1(name), t.a4(name), t.layout.installationPlist(name), t.u2(name), t.c2(name)}) {
      plantFile(path);
    }
    plantFile(fs::path(t.a2(name)) / "kept");
    // The same name goes into both keys of the shared list and into C's, so one run covers the
    // three places where a name is read.
    t.naming({{"name", text(name)}, {"user_id", text("501")}, {"name_upd", text(name)}});
    t.tree.file("Preferences/.naming-c.plist", plistText({{"name", text(name)}}));
    // A daemon matching A's executable, so that a removal going ahead would leave a trace in the
    // journal.
    t.daemonFor("job.a", t.a4(name));

    // Has to stand before the run to catch its messages.
    vorne::log::testing::CapturedLog log;
    const auto outcome = t.runAll();
    EXPECT_THAT(outcome.ab, IsEmpty());
    EXPECT_THAT(outcome.c, IsEmpty());
    EXPECT_EQ(outcome.merged, Code::NoThreatDetected);
    EXPECT_THAT(*t.journal, IsEmpty());
    for (const auto& path : planted) EXPECT_TRUE(Installations::present(path)) << path;
    const auto messages = log.messages({.includePrivate = true});
    // AB and C both read "name", and one matching line is enough here, so this doesn't show which
    // of them wrote it. "name_upd" is read by AB alone.
    for (const auto* key : {"\"name\"", "\"name_upd\""}) {
      EXPECT_THAT(messages, Contains(HasSubstr(std::string(key) + " is no usable installation name"))) << key;
    }
  }
}

TEST_F(PennoxTest, AKeyFromAFileNameWithALineFeedIsTreatedAsAbsent) {
  // The file name matches and the key keeps its marker, so the key is refused for its line feed
  // alone. The list itself must stay.
  plantD("p\nd.pnxkey");
  const auto outcome = runAll();
  EXPECT_THAT(outcome.d, ElementsAreArray({Reported{Code::NoThreatDetected, "Key file doesn't exist."}}));
  EXPECT_TRUE(present(d1("p\nd.pnxkey")));
}

// A family folder that is a link is removed as a link: what it points to stays.
TEST_F(PennoxTest, AFamilyFolderThatIsALinkIsRemovedAsALink) {
  const auto victim = tree.file("Library/keep.txt", "kept");
  plantC();
  // The real folder is removed first so that the link can take its path. A link to a folder still
  // counts as the family folder, hence kFound below.
  fs::remove_all(layout.familyFolder("pc"));
  tree.link(fs::relative(layout.familyFolder("pc"), tree.root()), tree.path("Library"));

  EXPECT_THAT(runAll().c, ElementsAreArray({kFound, kRemoved}));
  EXPECT_FALSE(present(layout.familyFolder("pc")));
  EXPECT_TRUE(present(victim));
}

// A name of 4,096 characters fits no file system: none of its paths can
// exist, so the installation is not there.
TEST_F(PennoxTest, ANameTooLongForAnyPathIsNotInstalled) {
  // The name passes the name check, so the empty result comes from its paths not existing, just as
  // when A has left nothing but its naming list.
  naming({{"name", text(std::string(4096, 'x'))}, {"user_id", text("501")}});
  EXPECT_THAT(runAll().ab, IsEmpty());
}

class PennoxKeyFileTest : public PennoxTest {
 protected:
  // The folder is given without a closing slash, so an excluded path has to be written as folder +
  // "/" + name to match. The marker comes from the layout.
  PennoxKeyFile find(const std::vector<std::string>& excluding = {}, bool recursive = false) {
    PennoxDPlugin d("Pennox", layout);
    return d.findKeyFile(tree.path("Keys"), "com.", ".plist", excluding, recursive);
  }
};

TEST_F(PennoxKeyFileTest, TheLastMatchInListingOrderWins) {
  // The first two names match. The others each break one condition: no marker, another prefix, and
  // no ".plist" at the end.
  for (const auto* name : {"com.first.pnxkey.plist", "com.second.pnxkey.plist", "com.other.plist",
                           "org.third.pnxkey.plist", "com.fourth.pnxkey"}) {
    tree.file(std::string("Keys/") + name, "");
  }
  // The order of a folder listing is unspecified, so the expected winner can't be written down. It
  // is worked out by listing the same unchanged folder with the same conditions.
  std::string last;
  for (const auto& entry : fs::directory_iterator(tree.path("Keys"))) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("com.") && name.ends_with(".pnxkey.plist")) last = name;
  }
  const auto found = find();
  EXPECT_EQ(found.fileName, last);
  // 4 is the length of "com." and 6 that of ".plist": com.first.pnxkey.plist has 22 characters,
  // which leaves the 12 of first.pnxkey.
  EXPECT_EQ(found.key, last.substr(4, last.size() - 4 - 6));

  const auto other = last == "com.first.pnxkey.plist" ? "com.second.pnxkey.plist" : "com.first.pnxkey.plist";
  // Excluding the winner leaves the other match, which shows that an excluded name is passed over
  // without ending the search.
  EXPECT_EQ(find({tree.path("Keys") + "/" + last}).fileName, other);
}

TEST_F(PennoxKeyFileTest, PrefixAndSuffixAreRemovedWhereverTheyOccur) {
  // In the first name both "com." go, in the second both ".plist". The marker can be lost in the
  // same way: com.xcom.pnxkey.plist becomes xpnxkey, which no longer contains ".pnxkey", and the
  // status table has a row for that.
  const std::pair<const char*, const char*> cases[] = {
      {"com.a.com.b.pnxkey.plist", "a.b.pnxkey"},
      {"com.a.plist.b.pnxkey.plist", "a.b.pnxkey"},
      {"com..pnxkey.plist", ".pnxkey"},
  };
  for (const auto& [name, key] : cases) {
    SCOPED_TRACE(name);
    // Empties the folder between cases: with two matching files the result would depend on the
    // listing order. In the first round there is nothing to remove, which is no error.
    fs::remove_all(tree.path("Keys"));
    tree.file(std::string("Keys/") + name, "");
    EXPECT_EQ(find().fileName, name);
    EXPECT_EQ(find().key, key);
  }
}

TEST_F(PennoxKeyFileTest, NothingIsFoundInAFolderThatCannotBeListedOrWhenAskedToRecurse) {
  // Keys doesn't exist yet at this point, so this is the folder that can't be listed.
  EXPECT_EQ(find().fileName, "");
  // A name that would match, so that the empty result below comes from the request to recurse.
  tree.file("Keys/com.k.pnxkey.plist", "");
  vorne::log::testing::CapturedLog log;
  const auto found = find({}, true);
  EXPECT_EQ(found.fileName, "");
  EXPECT_EQ(found.key, "");
  EXPECT_THAT(log.messages({.includePrivate = true}), Contains("Recursing for key files is not supported"));
}

// A key equal to the marker passes the marker test: the run goes on to the
// installation's paths.
TEST_F(PennoxTest, AKeyEqualToTheMarkerPassesTheMarkerTest) {
  // Removing "com." and ".plist" leaves exactly ".pnxkey". The string field lets the run pass the
  // list's own check too, so it ends at the installation's missing paths and not at the key.
  tree.file("Preferences/com..pnxkey.plist", plistText({{"dist_channel_id", text("1")}}));
  EXPECT_THAT(runAll().d, ElementsAreArray({Reported{Code::NoThreatDetected, "File doesn't exist."}}));
}

}  // namespace
}  // namespace valdrin
