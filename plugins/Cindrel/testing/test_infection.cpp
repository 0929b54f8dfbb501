/*
 * Builds a machine state for a scan to work on and returns a record of what should go and what
 * should stay. plantCindrelInfection() takes its places and names from the same table and cache
 * folder query as the plugin, so both sides agree on the paths. Files are written through
 * writeTestFile(), jobs are loaded through run(), and each path is recorded beside the step that
 * plants it. A failure throws and leaves in place whatever was planted before it.
 */
#include "plugins/Cindrel/testing/test_infection.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "framework/runtime/utilities/tilde.h"
#include "platform/codesign/codesign.h"
#include "platform/confstr/confstr.h"
#include "platform/facts/accounts.h"
#include "platform/facts/console_user.h"
#include "platform/values/plist_io.h"
#include "plugins/Cindrel/cindrel_searches.h"
#include "plugins/Cindrel/cindrel_table.h"

extern char** environ;

namespace valdrin::testing {
namespace {

constexpr const char* kHarmless = "Harmless Valdrin test file of the Cindrel test infection.\n";

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Takes the arguments by value because argv needs writable pointers into strings that outlive the
// spawn. The first argument must be a full path, since posix_spawn does not search PATH.
void run(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) fail("cannot start " + arguments[0]);
  int status = 0;
  // A signal can interrupt the wait before the child has ended; the status is only filled in by a
  // wait that succeeds.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal counts as a failure, just like a nonzero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
}

// The pattern with its leading "*" replaced by the folder and every other
// "*" by the word.
std::filesystem::path configurationFileIn(const std::string& folder, const std::string& word) {
  std::string pattern = cindrel::configurationPathPattern();
  if (pattern.empty() || pattern.front() != '*') throw std::runtime_error("unexpected configuration pattern");
  std::string path = folder;
  for (std::size_t i = 1; i < pattern.size(); ++i) path += pattern[i] == '*' ? word : std::string(1, pattern[i]);
  return path;
}

}  // namespace

void writeTestFile(const std::filesystem::path& path, const std::string& content, unsigned mode, uid_t uid,
                   gid_t gid) {
  std::filesystem::create_directories(path.parent_path());
  {
    // The block closes the stream, so the content is written out before the mode and owner are
    // set.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) fail("cannot write " + path.string());
  }
  // Set explicitly so that the umask of the planting process has no say in the final mode. Only
  // the file gets this mode and owner; folders made above keep those of their creation.
  if (::chmod(path.c_str(), mode) != 0) fail("cannot set the mode of " + path.string());
  if (::chown(path.c_str(), uid, gid) != 0) fail("cannot set the owner of " + path.string());
}

// Adds 32 bytes after the existing content: 16 bytes of 0xff, the 8-character mark and an 8-byte
// length. That length is 16, counting the blob alone, in the machine's own byte order.
void appendUnreadableSignature(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  const std::string blob(16, '\xff');
  out << blob << "VRNSIG01";
  const std::uint64_t length = blob.size();
  out.write(reinterpret_cast<const char*>(&length), sizeof length);
  if (!out) fail("cannot write " + path.string());
}

CindrelInfection plantCindrelInfection(const std::filesystem::path& pki) {
  CindrelInfection infection;
  const auto consoleName = vorne::consoleUserName().value_or("");
  const auto consoleAccount = vorne::userNamed(consoleName);
  if (!consoleAccount) throw std::runtime_error("the machine has no console user");
  const std::filesystem::path consoleHome = consoleAccount->home;
  // Only writes and does not record, because it serves files that are removed as well as one that
  // is kept; the caller adds the path to the right list.
  const auto asConsoleUser = [&](const std::filesystem::path& path) {
    writeTestFile(path, kHarmless, 0644, consoleAccount->uid, consoleAccount->gid);
  };
  // Writes as root with mode 0644, the defaults of writeTestFile(), and records the path in the
  // same step.
  const auto removed = [&](const std::filesystem::path& path) {
    writeTestFile(path, kHarmless);
    infection.removed.push_back(path);
  };

  // The job: a program that carries the marker, loaded and running.
  infection.jobLabel = "com.valdrintest.cindrel";
  infection.jobProgram = "/Library/Application Support/com.valdrintest.cindrel/cindreld";
  // The marker sits in a shell comment, so it is there for the rule to find without affecting the
  // script. exec replaces the shell with a sleep of 86400 seconds, one day, which keeps the job
  // running while a scan is tried.
  writeTestFile(infection.jobProgram,
                std::string("#!/bin/sh\n# ") + kCindrelTestMarker + "\nexec /bin/sleep 86400\n", 0755);
  infection.jobPlist = "/Library/LaunchDaemons/" + infection.jobLabel + ".plist";
  writeTestFile(infection.jobPlist,
                vorne::writeXmlPropertyList(vorne::Dictionary{
                    {"Label", infection.jobLabel},
                    {"ProgramArguments", vorne::Array{vorne::Value(infection.jobProgram.string())}},
                    {"RunAtLoad", true}}));
  // Loading comes after both files are written, since the plist names the program and asks for it
  // to run at load.
  run({"/bin/servioctl", "load", infection.jobPlist.string()});
  infection.removed.push_back(infection.jobPlist);
  infection.removed.push_back(infection.jobProgram);

  // A job whose Program is a link to the marked program elsewhere: read
  // through, and the link, its target and the plist go.
  const std::filesystem::path linkedTarget = "/Users/Shared/.cindrel/cindrel-real";
  writeTestFile(linkedTarget, std::string("#!/bin/sh\n# ") + kCindrelTestMarker + "\nexec /bin/sleep 86400\n", 0755);
  const std::filesystem::path linkedProgram = "/Library/Application Support/com.valdrintest.cindrel.linked/cindreld";
  std::filesystem::create_directories(linkedProgram.parent_path());
  // create_symlink does not replace an existing entry, so this path must be free when planting
  // starts.
  std::filesystem::create_symlink(linkedTarget, linkedProgram);
  const std::filesystem::path linkedPlist = "/Library/LaunchDaemons/com.valdrintest.cindrel.linked.plist";
  writeTestFile(linkedPlist, vorne::writeXmlPropertyList(vorne::Dictionary{
                                 {"Label", "com.valdrintest.cindrel.linked"},
                                 {"Program", linkedProgram.string()},
                                 {"RunAtLoad", true}}));
  run({"/bin/servioctl", "load", linkedPlist.string()});
  // All three paths are listed separately, because removing a link does not remove its target. The
  // label and program fields of the record go on describing the first job.
  for (const auto& path : {linkedPlist, linkedProgram, linkedTarget}) infection.removed.push_back(path);

  // The fixed places, resolved for the planting user as the plugin does.
  for (const auto& path : cindrel::fixedPaths()) removed(expandingTildeInPath(path));
  removed(expandingTildeInPath(cindrel::removedPath()));
  // Written directly and not through removed(), which would give it the plain text: this file
  // needs the marker so that the rule can match its content.
  writeTestFile(expandingTildeInPath(cindrel::pathRemovedWhenMatching()),
                std::string("payload ") + kCindrelTestMarker + "\n");
  infection.removed.push_back(expandingTildeInPath(cindrel::pathRemovedWhenMatching()));
  removed(expandingTildeInPath(cindrel::lastRemovedPath()));

  const auto cache = cindrel::userCacheDirectoryFrom(
      [](int name, char* buffer, std::size_t length) { return vorne::confstr(name, buffer, length); });
  if (!cache) throw std::runtime_error("the platform names no cache folder");
  // The folder may not exist yet for this user; an existing one is left as it is by this call.
  std::filesystem::create_directories(cache->path());
  ::chmod(cache->path().c_str(), 0700);
  removed(cache->appendingPathComponent(cindrel::cacheFileName()).path());

  // Configuration files, found by their paths anywhere.
  const auto systemConfiguration = configurationFileIn("", "main");
  removed(systemConfiguration);
  const auto userConfiguration = configurationFileIn(consoleHome.string(), "user");
  asConsoleUser(userConfiguration);
  infection.removed.push_back(userConfiguration);
  // Both files are in the removed list as well, since a configuration file is reported and then
  // removed.
  infection.configurationFiles = {systemConfiguration, userConfiguration};

  // Files with the family's names: in a home, in a folder everyone may
  // write, and in a system folder.
  const auto& names = cindrel::fileNames();
  // Indexes 0, 4 and 2 are planted for removal, 1 and 5 as look-alikes. The list must hold at
  // least six names, or at() throws.
  const auto inHome = consoleHome / "Library/Application Support" / names.at(0);
  asConsoleUser(inHome);
  infection.removed.push_back(inHome);
  removed(std::filesystem::path("/var/tmp") / names.at(4));
  removed(std::filesystem::path("/usr/local/libexec") / names.at(2));

  // Look-alikes: the platform maker's own program with one of the names,
  // and a folder with another.
  const auto signedLookAlike = std::filesystem::path("/Library/Application Support/com.orvel.lookalike") / names.at(1);
  std::filesystem::create_directories(signedLookAlike.parent_path());
  // Copying has to come before signing, because overwriting the file would discard a signature
  // made earlier.
  std::filesystem::copy_file("/bin/true", signedLookAlike, std::filesystem::copy_options::overwrite_existing);
  std::string diagnostic;
  auto identity = vorne::SigningIdentity::fromPemFiles(pki / "orvel-leaf.key", pki / "orvel-leaf.pem",
                                                       pki / "orvel-chain.pem", &diagnostic);
  if (!identity) throw std::runtime_error("cannot read the maker's identity: " + diagnostic);
  vorne::SigningOptions options;
  options.identifier = "com.orvel.true";
  options.identity = identity;
  // The signature is what spares this file: removableNameHits() skips a regular file only when it
  // is signed by the maker. It is therefore listed as kept only after signing has succeeded.
  if (vorne::signCode(signedLookAlike, options, &diagnostic) != vorne::kStatusSuccess) {
    throw std::runtime_error("cannot sign the look-alike: " + diagnostic);
  }
  infection.kept.push_back(signedLookAlike);
  // A folder is spared for another reason: it is not a regular file, so its name hit is dropped
  // before any signature is read. Writing notes.txt creates the folder, and listing both shows
  // whether the content survived too.
  const auto folder = consoleHome / "Library" / names.at(5);
  asConsoleUser(folder / "notes.txt");
  infection.kept.push_back(folder);
  infection.kept.push_back(folder / "notes.txt");
  return infection;
}

}  // namespace valdrin::testing
