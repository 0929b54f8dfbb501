#pragma once
// The kit the engine families' planting programs lay their test infections
// with, as root in a Vorne machine: marker files, folders, fixture bundles and
// job files owned as they would be, the harmless sleeper started under a
// family's name and path, and jobs loaded through servioctl. Every step
// throws std::runtime_error naming what failed.
//
// A planting program prints one line per item, which the machine tests read
// back (tests/support/planting.h):
//   planted <path>        what the family's run must remove;
//   kept <path>           a look-alike (or another run's entry) that must stay;
//   running <pid> <path>  a process of a planted job, which the run must end;
//   reported <path>       a path the run reports, in the order it must report;
//   recorded <name>       the file name of a file-action record the run writes;
//   error <message>       an error record the run writes under the family;
//   connection <peer> <path>  a connection of a program the run reports.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugins/frame/testing/job_planting.h"

namespace valdrin::testing {

// A user items are planted for: whom they belong to and the home "~" means.
struct PlantUser {
  Owner owner;
  std::filesystem::path home;
};

// Root, whose home is "/var/root" (a root run's "~").
PlantUser rootUser();
// The machine's console user avery (uid 501, group staff).
PlantUser consoleUser();
// A second local user, "blair" (uid 502), made unless the machine has one.
PlantUser otherUser();

// The path for `user`: a leading "~/" (or a lone "~") is that user's home,
// any other path stays as it is.
std::filesystem::path inHomeOf(const std::string& path, const PlantUser& user);

// Harmless content that says what it is, naming `what`.
std::string markerText(const std::string& what);

// A file of marker text (0644), folders made on the way owned by `owner`.
void layMarkerFile(const std::filesystem::path& path, const Owner& owner);

// A folder (0755) holding one marker file, replacing what was there.
void layFolder(const std::filesystem::path& path, const Owner& owner);

// The sleeper at `path`: a runnable copy of the machine's sleep with a marker
// after its code, so each copy is the family's own file.
void laySleeper(const std::filesystem::path& path, const Owner& owner);

// An application bundle "<path>" with Contents/Info.plist naming `identifier`
// and `executable`, and the sleeper as Contents/Vorne/<executable>; answers
// the executable's path.
std::filesystem::path layFixtureBundle(const std::filesystem::path& path, const std::string& identifier,
                                       const std::string& executable, const Owner& owner);

// "/Applications" as the system has it, root's and writable by the group
// admin (0775), so a run as the console user, an admin, can remove an app a
// planting laid there for that user. The scans as that user run without
// supplementary groups (tests/support/console_user.h), so avery's write
// access is also granted by an access-control entry of its own.
void letConsoleUserWriteApplications();

// The job file of `label` that runs `program` with "3600" at load (XML, 0644).
void layJob(const std::filesystem::path& plist, const std::string& label, const std::filesystem::path& program,
            const Owner& owner);

// Loads the job file through servioctl unless its label is loaded already,
// enabling the label first (a run before may have unloaded it with -w), and
// answers the pid of its process once it runs. As root when `asUser` is
// root: the system domain, or the console user's for a file in a
// LaunchAgents folder; else as that user, into its own domain.
pid_t loadRunningJob(const std::filesystem::path& plist, const std::string& label, const Owner& asUser);

// Loads the job file as loadRunningJob does, for a job that does not run at
// load (an inert program): nothing is waited for.
void loadIdleJob(const std::filesystem::path& plist, const std::string& label, const Owner& asUser);

// Starts the sleeper at `path` (laid first) as `owner`, in a session of its
// own with no terminal and no inherited output, so it outlives the planting
// and holds none of its pipes; answers its pid.
pid_t startSleeper(const std::filesystem::path& path, const Owner& owner);

// A sleeper that holds a connection: its pid and the connection's peer,
// "<address>:<port>".
struct SleeperWithConnection {
  pid_t pid = -1;
  std::string peer;
};

// Starts the sleeper at `path` as startSleeper does, holding a TCP listener
// on the loopback and an established connection to it (never accepted), and
// no other descriptor of the planting's: a program with one connection and
// one listening socket.
SleeperWithConnection startSleeperHoldingConnection(const std::filesystem::path& path, const Owner& owner);

// The idle program at `path`: a runnable program with a marker after its code
// that ignores its arguments and waits an hour, for a job whose arguments the
// sleeper would refuse ("-classpath", say).
void layIdleProgram(const std::filesystem::path& path, const Owner& owner);

// Starts the idle program at `path` (laid first) as `owner` with `arguments`
// as its whole argument vector, the first its name, as startSleeper starts
// the sleeper; answers its pid.
pid_t startIdleProgram(const std::filesystem::path& path, const Owner& owner,
                       const std::vector<std::string>& arguments);

// A configuration profile (its property list, with "PayloadIdentifier")
// installed as a device profile through the profile service, marked as
// installed by device management when `managed`; answers its file.
std::filesystem::path layDeviceProfile(const vorne::Dictionary& profile, bool managed = false);
// The same profile as `user`'s own: its file in that user's profile folder,
// owned by the user; answers the file.
std::filesystem::path layUserProfile(const vorne::Dictionary& profile, const PlantUser& user);

void printPlanted(const std::filesystem::path& path);
void printKept(const std::filesystem::path& path);
// What the run reports and keeps ("reported <path>"), beside what it removes.
void printReported(const std::filesystem::path& path);
// A text the run's family record logs without touching anything ("logged
// <text>"): it is logged again by every later run.
void printLogged(const std::string& text);
void printRunning(pid_t pid, const std::filesystem::path& path);
// For a family that removes: a path its run reports ("detection") before it
// goes ("detected <path>", in the order the reports come), and the file name
// of a file-action record it writes.
void printDetected(const std::filesystem::path& path);
void printRecorded(const std::string& fileActionName);
// For a family that reports: an error record its run writes ("error
// <message>", the message after "<family>: "), and a connection of a
// running program it reports ("connection <address>:<port> <path>").
void printErrorRecord(const std::string& message);
void printConnection(const std::string& peer, const std::filesystem::path& path);

// The run a planting is laid for, from its one argument "root" or "user";
// nothing for any other argument list.
enum class PlantedRun { Root, User };
std::optional<PlantedRun> plantedRunFromArguments(int argc, char** argv);

// The whole main of a planting program: refuses to run outside a Vorne
// machine, as anyone but root or without "root" or "user" (64), and answers
// 1 with the failure named when `plant` throws.
int runPlanting(const char* program, int argc, char** argv, const std::function<void(PlantedRun)>& plant);

}  // namespace valdrin::testing
