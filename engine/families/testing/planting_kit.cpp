/*
 * Puts harmless files, jobs and processes on a test machine and offers the output lines that
 * describe them. runPlanting is the frame: it checks the machine, the argument and root before it
 * calls the planting's own function, and turns an exception into exit status 1. The steps that
 * start something build on the ones that write files, so a job's program and job file must be on
 * disk before the job is loaded. Directly started programs and jobs expected to run are polled
 * until they do, so the pids handed back can be used at once.
 */
#include "engine/families/testing/planting_kit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/facts/vorne_machine.h"
#include "platform/posix/unique_fd.h"
#include "platform/profiles/profile_store.h"
#include "platform/servio/servio_client.h"
#include "platform/servio/testing/machine_servio.h"
#include "platform/values/plist_io.h"
#include "tests/support/console_user.h"

namespace valdrin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every copy of the sleeper is the machine's own sleep: harmless, and it ends
// by itself should a test leave it behind.
constexpr const char* kSleepProgram = "/bin/sleep";
// One hour, kept as text because it is passed on as a program argument.
constexpr const char* kSleepSeconds = "3600";

// The job's record in the domain servio loads it into, when loaded.
std::optional<vorne::Dictionary> loadedJob(const fs::path& plist, const std::string& label, const Owner& asUser) {
  vorne::servio::ServioClient client;
  if (asUser.uid != 0) return client.copyUserJob(asUser.uid, label);
  // For root the folder decides: a file in a LaunchAgents folder is looked up in the console
  // user's domain, one in "/Library/LaunchDaemons" in the system domain.
  if (plist.string().find("/LaunchAgents/") != std::string::npos) return client.copyUserJob(kConsoleUid, label);
  return client.copyJob(vorne::servio::Domain::System, label);
}

// The flush puts each line out at once, so items announced before a failing step are already
// printed.
void print(std::string_view role, const std::string& rest) { std::cout << role << " " << rest << std::endl; }

}  // namespace

PlantUser rootUser() { return {{0, 0}, "/var/root"}; }

PlantUser consoleUser() { return {{kConsoleUid, kConsoleGid}, kConsoleHome}; }

PlantUser otherUser() {
  const Owner blair = ensureLocalUser("blair", 502);
  return {blair, "/Users/blair"};
}

fs::path inHomeOf(const std::string& path, const PlantUser& user) {
  if (path == "~") return user.home;
  // Both characters are cut, which leaves "Library/x" of "~/Library/x"; joining a path that still
  // began with "/" would drop the home altogether. A form such as "~blair/x" matches neither case
  // and comes back unchanged.
  if (path.starts_with("~/")) return user.home / path.substr(2);
  return path;
}

std::string markerText(const std::string& what) {
  return "Harmless Valdrin test item, not malware: " + what + ". VALDRIN-TEST-MARKER-ENGINE-FAMILY\n";
}

void layMarkerFile(const fs::path& path, const Owner& owner) {
  writeOwnedFile(path, markerText(path.filename().string()), 0644, owner);
}

void layFolder(const fs::path& path, const Owner& owner) {
  // Clears whatever was at the path, a plain file included, so "contents" ends up as the sole
  // entry.
  fs::remove_all(path);
  // Writing the file also makes the folder, so the folder's mode can only be set afterwards.
  layMarkerFile(path / "contents", owner);
  if (::chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot set the mode of " + path.string());
}

// The marker names only the last path component, so sleepers of one name in different folders
// carry the same text.
void laySleeper(const fs::path& path, const Owner& owner) {
  writeMarkedProgram(kSleepProgram, path, markerText("a sleeper laid as " + path.filename().string()), owner);
}

fs::path layFixtureBundle(const fs::path& path, const std::string& identifier, const std::string& executable,
                          const Owner& owner) {
  // The same string goes into the property list and the program's path below, which keeps
  // CFBundleExecutable naming a file that exists.
  const vorne::Dictionary info = {{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", executable}};
  writeOwnedFile(path / "Contents/Info.plist", vorne::writeXmlPropertyList(vorne::Value(info)), 0644, owner);
  const auto program = path / "Contents/Vorne" / executable;
  laySleeper(program, owner);
  return program;
}

void letConsoleUserWriteApplications() {
  // Looked up by name because the group's number is the machine's own; a missing group stops the
  // step before anything is changed.
  const struct group* admin = ::getgrnam("admin");
  if (admin == nullptr) throw std::runtime_error("the machine has no group admin");
  if (::chown("/Applications", 0, admin->gr_gid) != 0 || ::chmod("/Applications", 0775) != 0)
    throw std::runtime_error("cannot let admins write /Applications");
  // The kernel's access-list form: a version, then (tag, permissions, id)
  // entries in tag order: owner rwx, avery rwx, group r-x, mask rwx, others r-x.
  std::string list;
  // Writes the low byte first whatever the host's order: avery's 501 is 0x1F5 and becomes F5 01 00
  // 00 in four bytes.
  const auto append = [&list](std::uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) list += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  // An entry takes 2 + 2 + 4 = 8 bytes, so the five below and the 4-byte version make 44.
  const auto entry = [&append](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    append(tag, 2);
    append(permissions, 2);
    append(id, 4);
  };
  // Stands in the entries that name no particular user; only avery's carries a real id.
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  append(2, 4);
  entry(0x01, 7, kNoId);
  entry(0x02, 7, kConsoleUid);
  entry(0x04, 5, kNoId);
  // The mask caps what a named user gets, so without write here avery's own rwx entry would grant
  // no write.
  entry(0x10, 7, kNoId);
  entry(0x20, 5, kNoId);
  if (::setxattr("/Applications", "system.posix_acl_access", list.data(), list.size(), 0) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot let avery write /Applications");
}

// RunAtLoad makes the process appear without a separate start, which loadRunningJob relies on when
// it waits for a pid.
void layJob(const fs::path& plist, const std::string& label, const fs::path& program, const Owner& owner) {
  writeJobFile(
      plist,
      {{"Label", label}, {"ProgramArguments", vorne::Array{program.string(), kSleepSeconds}}, {"RunAtLoad", true}},
      owner);
}

void loadIdleJob(const fs::path& plist, const std::string& label, const Owner& asUser) {
  // A loaded label is left alone, so a planting can be laid twice; a job file rewritten since then
  // is not loaded again either.
  if (loadedJob(plist, label, asUser)) return;
  if (asUser.uid == 0) {
    loadJob(plist, true);
  } else {
    loadJob(plist, asUser, true);
  }
}

pid_t loadRunningJob(const fs::path& plist, const std::string& label, const Owner& asUser) {
  loadIdleJob(plist, label, asUser);
  pid_t pid = -1;
  const bool started = vorne::servio::testing::eventually(
      [&] {
        // Fetched afresh on each try, because a job can be loaded before its process exists and
        // has no PID until then.
        const auto job = loadedJob(plist, label, asUser);
        // Without a job this is an empty iterator that must not be compared, so the next line
        // tests the job first.
        const auto found = job ? job->find("PID") : vorne::Dictionary::const_iterator();
        if (!job || found == job->end() || !found->second.asInt64()) return false;
        pid = static_cast<pid_t>(*found->second.asInt64());
        return true;
      },
      20s);
  if (!started) throw std::runtime_error("the job " + label + " never ran");
  return pid;
}

namespace {

// Starts `path` as `owner` with `arguments` in a session of its own, with no
// terminal and no inherited output; answers once the child runs the program.
// With `descriptors`, the child holds exactly those as 3, 4, ... beside its
// standard three, and nothing else of the planting's.
pid_t startOwnedProgram(const fs::path& path, const Owner& owner, const std::vector<std::string>& arguments,
                        const std::vector<int>& descriptors = {}) {
  // Built before the fork, so the child need not allocate. The pointers refer into `arguments`,
  // and the null entry ends the vector.
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "cannot start " + path.string());
  // The child leaves only through execv or _exit, so it neither runs the planting's destructors
  // nor flushes its buffered output a second time.
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    if (!descriptors.empty()) {
      // Moved out of the way first, so no descriptor lands on another; each
      // copy keeps its number above the ones kept, so nothing is allocated
      // in the child.
      for (std::size_t i = 0; i < descriptors.size(); ++i)
        if (::dup3(descriptors[i], static_cast<int>(1000 + i), 0) < 0) ::_exit(126);
      // With two descriptors, 1000 goes to 3 and 1001 to 4, both open across the exec. close_range
      // then drops everything from 5 up, the copies at 1000 included.
      for (std::size_t i = 0; i < descriptors.size(); ++i)
        ::dup2(static_cast<int>(1000 + i), static_cast<int>(3 + i));
      ::close_range(static_cast<unsigned>(3 + descriptors.size()), ~0U, 0);
    }
    // The groups go before the user id, since a process that is no longer root may not change
    // them. Real, effective and saved ids are all set, so root cannot be regained.
    if (::setsid() < 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(owner.gid, owner.gid, owner.gid) != 0 ||
        ::setresuid(owner.uid, owner.uid, owner.uid) != 0) {
      ::_exit(126);
    }
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  // Answered once the child is the program, so a test never waits on a pid
  // that is still the planting's own fork.
  const auto exe = "/proc/" + std::to_string(child) + "/exe";
  // A child that ended with 126 or 127 never shows the expected link, so it surfaces as this
  // timeout and not by its status. The kernel gives the resolved path, so `path` must be absolute
  // and free of symbolic links.
  const bool running = vorne::servio::testing::eventually(
      [&] {
        // With an error code an unreadable link gives an empty path, so the try fails instead of
        // throwing.
        std::error_code error;
        return fs::read_symlink(exe, error) == path;
      },
      10s);
  if (!running) throw std::runtime_error("the program " + path.string() + " never ran");
  // The child is not waited for here; a caller that ends it while still running has to reap it.
  return child;
}

}  // namespace

pid_t startSleeper(const fs::path& path, const Owner& owner) {
  laySleeper(path, owner);
  return startOwnedProgram(path, owner, {path.string(), kSleepSeconds});
}

SleeperWithConnection startSleeperHoldingConnection(const fs::path& path, const Owner& owner) {
  laySleeper(path, owner);
  // Reads errno when called, so it must directly follow the call that failed.
  const auto failed = [](const char* what) { return std::system_error(errno, std::generic_category(), what); };
  const vorne::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  const vorne::UniqueFd connection(::socket(AF_INET, SOCK_STREAM, 0));
  if (!listener.valid() || !connection.valid()) throw failed("cannot make the sleeper's sockets");
  // The port stays 0, so the kernel picks a free one; getsockname writes it back here for both the
  // connect and the returned peer.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener.get(), 4) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw failed("cannot listen on the loopback");
  // Established once the listener's queue holds it; nobody ever accepts it.
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    throw failed("cannot connect to the sleeper's listener");
  // The list's order fixes the numbers: the listener becomes 3, the connection 4. The child holds
  // its own duplicates, so the connection outlasts this function.
  const pid_t pid =
      startOwnedProgram(path, owner, {path.string(), kSleepSeconds}, {listener.get(), connection.get()});
  return {pid, "127.0.0.1:" + std::to_string(ntohs(address.sin_port))};
}

void layIdleProgram(const fs::path& path, const Owner& owner) {
  writeMarkedProgram(VALDRIN_FAMILY_IDLE_PROGRAM, path, markerText("an idle program laid as " + path.filename().string()),
                     owner);
}

pid_t startIdleProgram(const fs::path& path, const Owner& owner, const std::vector<std::string>& arguments) {
  // Nothing is put in front of `arguments`, so the caller supplies the program's name as the first
  // one.
  return startOwnedProgram(path, owner, arguments);
}

void printPlanted(const fs::path& path) { print("planted", path.string()); }
void printKept(const fs::path& path) { print("kept", path.string()); }
void printReported(const fs::path& path) { print("reported", path.string()); }
void printLogged(const std::string& text) { print("logged", text); }
void printRunning(pid_t pid, const fs::path& path) { print("running", std::to_string(pid) + " " + path.string()); }
void printDetected(const fs::path& path) { print("detected", path.string()); }
void printRecorded(const std::string& fileActionName) { print("recorded", fileActionName); }
void printErrorRecord(const std::string& message) { print("error", message); }
void printConnection(const std::string& peer, const fs::path& path) { print("connection", peer + " " + path.string()); }

std::optional<PlantedRun> plantedRunFromArguments(int argc, char** argv) {
  // The program's name counts too, so 2 means exactly one argument.
  if (argc != 2) return std::nullopt;
  const std::string_view run = argv[1];
  if (run == "root") return PlantedRun::Root;
  if (run == "user") return PlantedRun::User;
  return std::nullopt;
}

int runPlanting(const char* program, int argc, char** argv, const std::function<void(PlantedRun)>& plant) {
  vorne::requireVorneMachine(program);
  const auto run = plantedRunFromArguments(argc, argv);
  if (!run || ::geteuid() != 0) {
    std::cerr << "usage (as root): " << program << " root|user\n";
    return 64;
  }
  // Nothing is rolled back on a throw: items already laid stay on the machine.
  try {
    plant(*run);
  } catch (const std::exception& error) {
    std::cerr << program << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}

namespace {

// A missing key and a value that is not a string are both refused, because the identifier becomes
// a file name.
std::string profileIdentifier(const vorne::Dictionary& profile) {
  const auto found = profile.find(vorne::profiles::kIdentifierKey);
  if (found == profile.end() || !found->second.asString()) throw std::runtime_error("a profile without an identifier");
  return *found->second.asString();
}

}  // namespace

fs::path layDeviceProfile(const vorne::Dictionary& profile, bool managed) {
  const std::string xml = vorne::writeXmlPropertyList(vorne::Value(profile));
  std::optional<vorne::profiles::ProfileError> error;
  if (!vorne::profiles::installProfile(vorne::Data(xml.begin(), xml.end()), true, error, managed))
    throw std::runtime_error("cannot install a device profile: " + (error ? error->text : std::string()));
  // Worked out from the identifier, not answered by the service: "com.example.a" gives
  // "com.example.a.plist".
  return fs::path(vorne::profiles::kDeviceProfilesFolder) / (profileIdentifier(profile) + ".plist");
}

fs::path layUserProfile(const vorne::Dictionary& profile, const PlantUser& user) {
  const fs::path path =
      fs::path(vorne::profiles::userProfilesFolder(user.home)) / (profileIdentifier(profile) + ".plist");
  // Written straight to disk without the profile service, unlike the device form.
  writeOwnedFile(path, vorne::writeXmlPropertyList(vorne::Value(profile)), 0600, user.owner);
  return path;
}

}  // namespace valdrin::testing
