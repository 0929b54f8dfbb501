// The special remediations in one Vorne machine, as root, under the built
// servio: a planted Pennox installation removed whole with the packet filter
// left as it was, then its failure paths and refused names; the 354c063
// helper folder emptied with only its own helper killed; and the
// developer-tools alert answered Move To Trash by a scripted alert (the
// presses on a real display are threnn_ghost_display_machine_test.cpp).

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/core/logging/engine_log.h"
#include "engine/core/special_remediations/family354c063/family354c063_remediation.h"
#include "engine/core/special_remediations/machine_test_support.h"
#include "engine/core/special_remediations/pennox/pennox_remediation.h"
#include "engine/core/special_remediations/threnn_ghost/present_ui_threnn_ghost.h"
#include "engine/core/special_remediations/threnn_ghost/threnn_ghost_constants.h"
#include "platform/facts/accounts.h"
#include "platform/log/testing.h"
#include "platform/messagetracer/testing.h"
#include "platform/servio/testing/machine_servio.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::_;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
namespace fs = std::filesystem;
namespace servio = vorne::servio::testing;
using machine_testing::endingSignal;
using machine_testing::plantThrenn;
using machine_testing::start;
using machine_testing::startSleeperAt;
using machine_testing::stop;

constexpr const char* kPennox = "UVQ.Pennox.A";
// Tracer values are looked up by a pair, the record's name and a key inside it: these two select
// the logged errors, the next two the reported families.
constexpr const char* kErrors = "com.orvel.znkv3.error";
constexpr const char* kErrorKey = "com.orvel.message.error";
constexpr const char* kFamilies = "com.orvel.znkv3.family";
constexpr const char* kFamilyKey = "com.orvel.message.family_removed";
// The filter tool's saved state, read directly so that the checks do not depend on the tool's own
// answers.
constexpr const char* kFilterState = "/var/db/vorne-packet-filter.state";

// Append mode keeps the lines already there, which matters for /etc/passwd and /etc/shadow.
void append(const std::string& path, const std::string& line) { std::ofstream(path, std::ios::app) << line << "\n"; }

// The filter's state file as key -> value.
std::map<std::string, std::string> filterState() {
  std::map<std::string, std::string> state;
  std::ifstream in(kFilterState);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first blank only: "rules /etc/pf.conf" becomes rules -> /etc/pf.conf, and
    // further blanks would stay in the value. A line without a blank is skipped, and a file that
    // cannot be opened gives an empty map.
    const auto blank = line.find(' ');
    if (blank != std::string::npos) state[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return state;
}

// Goes through the shell, so redirections work; 0 means that the command ran and exited 0.
int run(const std::string& command) { return std::system(command.c_str()); }

// An installation as the malware lays it out: the daemon (loaded once servio
// starts, or already there), the five files and the company folder, and a
// service account with the id 401 whose home under /var is empty.
void plantPennox(const std::string& company, const std::string& user) {
  // Uses the same derivation as the remediation, so both agree on the locations. The literal paths
  // in the expectations below check that derivation independently.
  const auto paths = PennoxPaths::derive(company, user);
  // The job's label and its file name differ: for "acme" the label is "com.acme.net", while the
  // file is "com.acme-net.preferences.plist". The checks ask servio by label, the remediation
  // unloads by path.
  servio::writeJob(paths.netPreferenceFilePath,
                   servio::job("com." + company + ".net", {"/bin/sleep", "1000"}, {{"RunAtLoad", vorne::Value(true)}}));
  servio::writeFile(paths.appPath + "/Contents/helper", "helper");
  servio::writeFile(paths.changeNetScript, "#!/bin/sh\n", 0755);
  servio::writeFile(paths.malwarePfScript, "rdr pass on lo0 proto tcp to port 80 -> 127.0.0.1 port 8080\n");
  // Both preference files get the same two names. The remediation under test takes its names as
  // arguments and does not read them from here.
  const auto preferences = vorne::writeXmlPropertyList(vorne::Dictionary{{"name", company}, {"user_id", user}});
  servio::writeFile(paths.commonPlistPath, preferences);
  servio::writeFile(paths.preferenceFilePath, preferences);
  // The third field is the user id, 401, which the account deletion compares; the home must be the
  // derived one, since the remediation looks for that folder first.
  append("/etc/passwd", user + ":x:401:20:Service:" + paths.userHomeDir + ":/usr/sbin/nologin");
  append("/etc/shadow", user + ":*:19000:0:99999:7:::");
  fs::create_directories(paths.userHomeDir);
}

// Runs one remediation on a fresh object and returns a copy of its record, as the object ends with
// this call. The check that needsRemediation stays set therefore covers each scenario, the refused
// names too.
std::vector<ActionRecord> remediatePennox(const std::string& company, const std::string& user) {
  PennoxRemediationA remediation(kPennox, company, user);
  remediation.remediate();
  EXPECT_TRUE(remediation.needsRemediation());
  return remediation.actionRecord();
}

// The blocks share one machine and run in order. Each Pennox installation has its own company
// name, but the filter state, /etc/pf.conf and the common files carry over, so a block that moves
// a tool away must put it back for the next.
TEST(SpecialRemediationsMachine, PennoxInstallationAndHelperFolder) {
  servio::installProgram(SERVIOCTL_PROGRAM, "/usr/bin/servioctl");
  servio::installProgram(PFCTL_PROGRAM, "/sbin/pfctl");
  servio::installProgram(NELK_PROGRAM, "/usr/bin/nelk");
  setRunningAsRoot(true);
  // Two rules and a comment line: the rule count expected after a reload is 2.
  servio::writeFile("/etc/pf.conf", "# the system's rules\nscrub-anchor \"orvel/*\"\nanchor \"orvel/*\"\n");
  // An owner's file right beside the malware's preference files; it must outlive every block,
  // which shows that files are removed by exact path.
  const std::string kept = "/Library/Preferences/com.owner.kept.plist";
  servio::writeFile(kept, "kept");

  {
    SCOPED_TRACE("a whole installation, the owner's filter enabled");
    plantPennox("acme", "acmeuser");
    // Servio starts after the planting so that it finds the daemon's plist and runs the job at
    // load. The start takes a moment, hence the wait below.
    servio::RunningServio running(SERVIO_PROGRAM);
    ASSERT_TRUE(servio::eventually([] { return servio::systemJobRunning("com.acme.net"); }));
    // The malware's rules are loaded, in a filter the owner had enabled.
    ASSERT_EQ(run("/sbin/pfctl -e -f /etc/pf_proxy.conf >/dev/null"), 0);
    // Capturing starts after the setup, so the exact lists below hold only what the remediation
    // sent.
    vorne::messagetracer::testing::CapturedRecords tracer;

    const auto records = remediatePennox("acme", "acmeuser");

    const std::string daemon = "/Library/LaunchDaemons/com.acme-net.preferences.plist";
    // ElementsAre fixes the order as well as the outcomes. The daemon's plist appears twice,
    // unloaded first and deleted eighth of ten, because the unload needs the file.
    EXPECT_THAT(records, ElementsAre(Pair(daemon, "Unload"), Pair("/etc/pf.conf", "Action"),
                                     Pair("/Library/acme", "Delete"), Pair("/etc/change_net_settings.sh", "Delete"),
                                     Pair("/etc/pf_proxy.conf", "Delete"),
                                     Pair("/Library/Preferences/com.common.plist", "Delete"),
                                     Pair("/Library/Preferences/com.acme.preferences.plist", "Delete"),
                                     Pair(daemon, "Delete"), Pair("User account", "Action"),
                                     Pair("/var/acmeuser", "Delete")));
    // The same ten outcomes go out as tracer records, in the order of the action record.
    EXPECT_THAT(tracer.values("com.orvel.znkv3.file_action", "com.orvel.message.file_status"),
                ElementsAre("Unload", "Action", "Delete", "Delete", "Delete", "Delete", "Delete", "Delete", "Action",
                            "Delete"));
    EXPECT_THAT(tracer.values(kErrors, kErrorKey), IsEmpty());
    EXPECT_FALSE(servio::systemJobLoaded("com.acme.net"));
    // Before the run the filter was enabled with the malware's rules, so "enabled" must survive
    // while "rules" must change. The whole map is compared, so an additional key would fail too.
    const std::map<std::string, std::string> enabledWithSystemRules{
        {"enabled", "1"}, {"rules", "/etc/pf.conf"}, {"rule_count", "2"}};
    EXPECT_EQ(filterState(), enabledWithSystemRules);
    EXPECT_FALSE(vorne::userNamed("acmeuser").has_value());
    for (const char* gone : {"/var/acmeuser", "/Library/acme", "/etc/pf_proxy.conf", daemon.c_str()}) {
      EXPECT_FALSE(fs::exists(gone)) << gone;
    }
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::is_directory("/Library/Preferences"));
  }

  {
    SCOPED_TRACE("filter disabled, no daemon plist, a listed file missing, a file in the home");
    plantPennox("beta", "betauser");
    // With the plist gone both the unload and the later deletion fail, and the steps between them
    // must still run.
    fs::remove("/Library/LaunchDaemons/com.beta-net.preferences.plist");
    fs::remove("/etc/change_net_settings.sh");
    // One file is enough to keep the home folder, though the account itself is still deleted.
    servio::writeFile("/var/betauser/notes", "the owner's?");
    // The opposite starting state: a filter the owner had off must not be turned on by the reload.
    ASSERT_EQ(run("/sbin/pfctl -d -f /etc/pf_proxy.conf >/dev/null"), 0);
    vorne::messagetracer::testing::CapturedRecords tracer;

    const auto records = remediatePennox("beta", "betauser");

    const std::string daemon = "/Library/LaunchDaemons/com.beta-net.preferences.plist";
    // Nine records where the whole installation gave ten: the home that is kept gets no record of
    // its own, only the error checked below.
    EXPECT_THAT(records, ElementsAre(Pair(daemon, "Unload failed"), Pair("/etc/pf.conf", "Action"),
                                     Pair("/Library/beta", "Delete"), Pair("/etc/change_net_settings.sh", "Delete failed"),
                                     Pair("/etc/pf_proxy.conf", "Delete"),
                                     Pair("/Library/Preferences/com.common.plist", "Delete"),
                                     Pair("/Library/Preferences/com.beta.preferences.plist", "Delete"),
                                     Pair(daemon, "Delete failed"), Pair("User account", "Action")));
    EXPECT_THAT(tracer.values(kErrors, kErrorKey),
                Contains("UVQ.Pennox.A: Malware home directory contained unexpected content."));
    // The load disables the filter and no "-e" follows, since it was disabled before; the system's
    // rules are loaded all the same.
    EXPECT_EQ(filterState()["enabled"], "0");
    EXPECT_EQ(filterState()["rules"], "/etc/pf.conf");
    EXPECT_TRUE(fs::exists("/var/betauser/notes"));
    EXPECT_FALSE(vorne::userNamed("betauser").has_value());
  }

  {
    SCOPED_TRACE("no packet-filter tool; no home, so the account is left alone");
    plantPennox("gamma", "gammauser");
    // Only the folder goes; the line in /etc/passwd stays, so the account is there to be found at
    // the end of this block.
    fs::remove("/var/gammauser");
    // /etc/pf.conf still exists, so the missing tool alone makes the packet-filter step give up
    // before it records anything.
    fs::rename("/sbin/pfctl", "/sbin/pfctl.away");
    vorne::messagetracer::testing::CapturedRecords tracer;

    const auto records = remediatePennox("gamma", "gammauser");

    // The wildcard rules out a record of either outcome, success or failure.
    EXPECT_THAT(records, Not(Contains(Pair("/etc/pf.conf", _))));
    EXPECT_THAT(records, Not(Contains(Pair("User account", _))));
    EXPECT_THAT(records, Contains(Pair("/Library/gamma", "Delete")));
    EXPECT_THAT(tracer.values(kErrors, kErrorKey), Contains("UVQ.Pennox.A: Unable to find the pfctl or pf conf path."));
    EXPECT_TRUE(vorne::userNamed("gammauser").has_value());
    fs::rename("/sbin/pfctl.away", "/sbin/pfctl");
  }

  {
    SCOPED_TRACE("a tool that fails after printing the usual shape; the console user's id is not 401");
    plantPennox("delta", "deltauser");
    fs::rename("/sbin/pfctl", "/sbin/pfctl.real");
    // For "-s info" the script reports a disabled filter and exits 0, so the earlier state is
    // known. For the load it prints two lines, keeps standard error silent and exits 1: the output
    // has the usual shape, and the exit status alone must make the load fail.
    servio::writeFile("/sbin/pfctl",
                      "#!/bin/sh\ncase \"$1\" in -s) echo 'Status: Disabled'; exit 0 ;; esac\n"
                      "printf 'Packet filter disabled\\nRules loaded\\n'\nexit 1\n",
                      0755);
    // The home must exist, or the account step would return before it reaches the id.
    fs::create_directories("/var/avery");

    // The company is the planted one but the user is avery, whose id is 501 and not 401, so the
    // deletion must fail and leave both account and folder.
    const auto records = remediatePennox("delta", "avery");

    EXPECT_THAT(records, Contains(Pair("/etc/pf.conf", "Action failed")));
    EXPECT_THAT(records, Contains(Pair("User account", "Action failed")));
    EXPECT_EQ(vorne::userNamed("avery").value().uid, 501u);
    EXPECT_TRUE(fs::is_directory("/var/avery"));
    fs::rename("/sbin/pfctl.real", "/sbin/pfctl");
  }

  {
    SCOPED_TRACE("names that reach other folders do nothing at all");
    // "linked" has only accepted characters and is no shipped folder, so the symbolic-link test
    // alone refuses it. Its target is /Library itself.
    fs::create_directory_symlink("/Library", "/Library/linked");
    // This path does not depend on the company name, so its survival shows that the deletion step
    // never began.
    servio::writeFile("/Library/Preferences/com.common.plist", "planted again");
    const auto before = filterState();
    // One name for the link test, two for the shipped folders and one for the leading dot. The
    // user name is acceptable throughout, so each refusal comes from the company name.
    for (const char* company : {"linked", "Preferences", "LaunchDaemons", ".."}) {
      SCOPED_TRACE(company);
      vorne::messagetracer::testing::CapturedRecords tracer;
      EXPECT_THAT(remediatePennox(company, "acmeuser"), IsEmpty());
      EXPECT_THAT(tracer.records(), IsEmpty());
    }
    EXPECT_TRUE(fs::is_symlink("/Library/linked"));
    EXPECT_TRUE(fs::exists("/Library/Preferences/com.common.plist"));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(filterState(), before);
  }

  const std::string helpers = "/Library/Application Support/Helpers";
  {
    SCOPED_TRACE("the helper folder: only its own helper is killed");
    // Same program name, and a folder whose path starts with the same text, "/zoomus": a match on
    // the bare prefix or on the name alone would end this process too.
    const pid_t lookalike = startSleeperAt(helpers + "/zoomus-old/zoomus");
    const pid_t helper = startSleeperAt(helpers + "/zoomus/zoomus");
    // A plain file beside the helper, to show that the folder is emptied and not just its program
    // stopped.
    servio::writeFile(helpers + "/zoomus/payload", "x");
    vorne::messagetracer::testing::CapturedRecords tracer;
    vorne::log::testing::CapturedLog log;

    Family354c063Remediation remediation(helpers + "/zoomus");
    remediation.remediate();

    EXPECT_EQ(endingSignal(helper, true), SIGKILL);
    EXPECT_EQ(endingSignal(lookalike, false), 0) << "the look-alike in the sibling folder was ended";
    struct stat status {};
    // lstat does not follow links, so a link left in the folder's place would fail the directory
    // check.
    ASSERT_EQ(::lstat((helpers + "/zoomus").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The mask drops the file type and keeps the permission and special bits. 0555 lets everyone
    // read and enter the recreated folder and gives nobody write permission.
    EXPECT_EQ(status.st_mode & 07777, 0555u);
    EXPECT_TRUE(fs::is_empty(helpers + "/zoomus"));
    // A single run reports the family three times.
    EXPECT_THAT(tracer.values(kFamilies, kFamilyKey), ElementsAre("VORNE.354c063", "VORNE.354c063", "VORNE.354c063"));
    EXPECT_THAT(log.messages(), Contains("Found VORNE.354c063 infection.\n" + helpers + "/zoomus/zoomus: Process killed\n"));
    EXPECT_THAT(log.messages(), Contains("Found VORNE.354c063 infection.\n" + helpers + "/zoomus: Directory recreated\n"));
    // This family reports through the log and the tracer, and its action record stays empty.
    EXPECT_TRUE(remediation.actionRecord().empty());
    EXPECT_TRUE(remediation.needsRemediation());
    stop(lookalike);
  }

  {
    SCOPED_TRACE("no helper inside, a look-alike beside it; a folder and a program without a fragment");
    // "opener" holds a file but no running program, while its look-alike runs next door; "plain"
    // runs a program whose path lacks the expected name.
    servio::writeFile(helpers + "/opener/payload", "x");
    const pid_t lookalike = startSleeperAt(helpers + "/opener-old/opener");
    const pid_t stranger = startSleeperAt(helpers + "/plain/tool");
    vorne::messagetracer::testing::CapturedRecords tracer;
    vorne::log::testing::CapturedLog log;

    Family354c063Remediation(helpers + "/opener").remediate();
    Family354c063Remediation(helpers + "/plain").remediate();

    // The skipping concerns the process only: the folder is still emptied, as the next check
    // shows.
    EXPECT_THAT(log.messages(), Contains("VORNE.354c063: App exists but process does not, skipping"));
    EXPECT_TRUE(fs::is_empty(helpers + "/opener"));
    EXPECT_EQ(endingSignal(lookalike, false), 0) << "the look-alike in the sibling folder was ended";
    EXPECT_EQ(endingSignal(stranger, false), 0) << "a program without the helper's name was ended";
    EXPECT_TRUE(fs::exists(helpers + "/plain/tool"));
    // Both errors belong to "plain", the program first and then the folder. The "opener" run adds
    // none, since a missing process is only logged.
    EXPECT_THAT(tracer.values(kErrors, kErrorKey),
                ElementsAre("VORNE.354c063: Unexpected exe: " + helpers + "/plain/tool",
                            "VORNE.354c063: Unexpected dirPath: " + helpers + "/plain"));
    // Both sleepers outlived the remediations by design, so the test has to end them itself.
    stop(lookalike);
    stop(stranger);
  }
}

// Answers every run with Move To Trash, as a user pressing it would.
class MoveToTrashAlert : public ThrennGhostUI {
 public:
  MoveToTrashAlert() : ThrennGhostUI("", "") {}
  // Returns at once, so the remediation goes on as if the button had been pressed and no display
  // is needed.
  VDModalResponse runModal() override { return kMoveToTrashTag; }
};

// Hands back the object after its run, so that the callers can inspect its record and its
// needsRemediation flag.
std::unique_ptr<PresentUIThrennGhost> moveToTrash(const std::string& bundle) {
  auto remediation = std::make_unique<PresentUIThrennGhost>("ThrennGhost", bundle, thrennGhostMessageText(),
                                                            thrennGhostInformativeText(),
                                                            std::make_shared<MoveToTrashAlert>());
  remediation->remediate();
  return remediation;
}

// The blocks depend on their order: the first moves the app away, the second plants it again and
// its failed move leaves it for the last two, and removing the link at its end gives the third a
// home without a Trash.
TEST(SpecialRemediationsMachine, ThrennMovedToTheConsoleUsersTrash) {
  const std::string app = "/Applications/Threnn.app";
  const std::string trash = "/Users/avery/.Trash";
  {
    SCOPED_TRACE("Move To Trash: moved, and the running instance asked to quit");
    // plantThrenn gives the program's path, so the process runs from inside the bundle that is
    // about to be moved.
    const pid_t running = start(plantThrenn(app), {"1000"});
    vorne::log::testing::CapturedLog log;
    const auto remediation = moveToTrash(app);
    EXPECT_THAT(remediation->actionRecord(), ElementsAre(Pair("Threnn", "Disable"), Pair("Threnn", "Quarantined")));
    EXPECT_FALSE(remediation->needsRemediation());
    EXPECT_FALSE(fs::exists(app));
    struct stat status {};
    ASSERT_EQ(::stat((trash + "/Threnn.app/Contents/Vorne/Threnn").c_str(), &status), 0);
    // The program was executable when it was started; in the Trash it has no execute bit left.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_THAT(log.messages(), Contains(trash));
    // SIGTERM lets the app quit by itself, unlike the SIGKILL the helper gets in the other test.
    EXPECT_EQ(endingSignal(running, true), SIGTERM);
  }
  {
    SCOPED_TRACE("a Trash that is a link avery planted");
    plantThrenn(app);
    // The real Trash is set aside under another name, and a link to a root-side folder takes its
    // place.
    fs::rename(trash, "/Users/avery/Trash.real");
    fs::create_directories("/Library/Kept");
    fs::create_directory_symlink("/Library/Kept", trash);
    // lchown changes the link itself and not /Library/Kept, so the link belongs to avery (501,
    // group 20) as if avery had made it.
    ASSERT_EQ(::lchown(trash.c_str(), 501, 20), 0);
    const auto remediation = moveToTrash(app);
    EXPECT_THAT(remediation->actionRecord(),
                ElementsAre(Pair("Threnn", "Disable"), Pair("Threnn", "Quarntine failed")));
    EXPECT_TRUE(fs::exists(app));
    // The folder behind the link must stay empty: the move may not follow it.
    EXPECT_TRUE(fs::is_empty("/Library/Kept"));
    fs::remove(trash);
  }
  {
    SCOPED_TRACE("no Trash folder: nothing moved, nothing more recorded");
    const auto remediation = moveToTrash(app);
    // Unlike the linked Trash, a missing one adds no failure record after "Disable".
    EXPECT_THAT(remediation->actionRecord(), ElementsAre(Pair("Threnn", "Disable")));
    EXPECT_FALSE(remediation->needsRemediation());
    EXPECT_TRUE(fs::exists(app));
  }
  {
    SCOPED_TRACE("nobody at the console");
    // Without this file no console user can be found. It is not put back, so this block has to
    // stay last.
    fs::remove("/var/run/ConsoleUser.plist");
    vorne::messagetracer::testing::CapturedRecords tracer;
    const auto remediation = moveToTrash(app);
    EXPECT_THAT(remediation->actionRecord(),
                ElementsAre(Pair("Threnn", "Disable"), Pair("Threnn", "Quarntine failed")));
    EXPECT_FALSE(remediation->needsRemediation());
    // The only error is the missing user, although the Trash is still absent as well: the user is
    // needed before a Trash can be looked for.
    EXPECT_THAT(tracer.values(kErrors, kErrorKey), ElementsAre("Could not get user from session"));
    EXPECT_TRUE(fs::exists(app));
  }
}

}  // namespace
}  // namespace valdrin::engine
