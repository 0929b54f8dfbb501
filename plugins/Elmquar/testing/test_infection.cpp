#include "plugins/Elmquar/testing/test_infection.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "framework/runtime/utilities/tilde.h"
#include "plugins/Elmquar/string_table.h"
#include "plugins/Elmquar/testing/test_markers.h"
#include "plugins/frame/string_constants.h"

extern char** environ;

namespace valdrin::testing {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> processNames() {
  return stringListFromTable(table::processNameCount, table::processNameEntry);
}
std::vector<std::string> filePaths() {
  return stringListFromTable(table::filePathCount, table::filePathEntry, expandingTildeInPath);
}
std::vector<std::string> directories() {
  return stringListFromTable(table::directoryCount, table::directoryEntry, expandingTildeInPath);
}

// Copies the program to `target` (executable by its owner only) and starts
// it in a session of its own with no terminal and no inherited output, so
// that it outlives the planter and holds none of its pipes.
PlantedProcess start(const fs::path& program, const fs::path& target, const std::vector<std::string>& arguments) {
  fs::create_directories(target.parent_path());
  fs::copy_file(program, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all);
  std::vector<std::string> argv = {target.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (auto& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  PlantedProcess planted;
  planted.executable = target;
  const int result = ::posix_spawn(&planted.pid, target.c_str(), &actions, &attributes, pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    errno = result;
    fail("cannot start " + target.string());
  }
  return planted;
}

}  // namespace

std::vector<PlantedProcess> ElmquarTestInfection::reported() const {
  std::vector<PlantedProcess> all = terminated;
  all.insert(all.end(), reportedOnly.begin(), reportedOnly.end());
  return all;
}

std::string executableWithMarker(const std::string& marker, std::size_t size) {
  std::ifstream program("/bin/true", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(program)), std::istreambuf_iterator<char>());
  if (bytes.empty()) throw std::runtime_error("cannot read /bin/true");
  bytes += marker;
  if (bytes.size() > size) throw std::invalid_argument("a marked program needs more bytes");
  bytes.resize(size, '\0');
  return bytes;
}

std::string xorEncodedWithMarker(const std::string& marker, std::size_t size, unsigned char key) {
  std::string bytes = "config:" + marker + ";";
  if (bytes.size() > size) throw std::invalid_argument("an encoded payload needs more bytes");
  while (bytes.size() < size) bytes += static_cast<char>('a' + bytes.size() % 26);
  for (auto& byte : bytes) byte = static_cast<char>(static_cast<unsigned char>(byte) ^ key);
  return bytes;
}

ElmquarTestInfection plantElmquarTestInfection(const ElmquarFixturePrograms& programs) {
  ElmquarTestInfection infection;
  const auto names = processNames();
  const auto payloads = filePaths();
  const auto folders = directories();
  if (names.size() < 3 || payloads.size() < 2 || folders.size() < 2) {
    throw std::runtime_error("the plugin's table is smaller than the test infection needs");
  }

  // Processes: outside the search folders, so only their own declarations
  // reach their files.
  const fs::path runFolder = "/Library/Application Support/ElmquarTestRun";
  infection.terminated.push_back(start(programs.signedA, runFolder / "fixture-a", {}));
  // In a folder anyone may write to: its executable's deletion must not be
  // turned aside by a link swapped in there.
  infection.terminated.push_back(start(programs.signedB, "/Users/Shared/fixture-b", {}));
  // Named, unsigned, marked: reported and terminated.
  infection.terminated.push_back(start(programs.unsignedProgram, runFolder / names[0], {}));
  // Named, unsigned, unmarked: only reported.
  infection.reportedOnly.push_back(start("/bin/sleep", runFolder / names[1], {"3600"}));
  // Named and marked but signed by the platform's maker: left alone.
  infection.spared.push_back(start(programs.makerSigned, runFolder / names[2], {}));

  // Encoded payloads: one at the upper size bound, one a byte over it.
  write(payloads[0], xorEncodedWithMarker(kElmquarPayloadMarker, 2000, 0x5a));
  infection.removed.push_back(payloads[0]);
  write(payloads[1], xorEncodedWithMarker(kElmquarPayloadMarker, 2001, 0xa7));
  infection.kept.push_back(payloads[1]);

  // The first search folder, writable by anyone as such folders often are.
  const fs::path shared = folders[0];
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  write(shared / "agent", executableWithMarker(kElmquarAgentMarker, 65536));
  infection.removed.push_back(shared / "agent");
  write(shared / "notes.txt", std::string("not an executable: ") + kElmquarAgentMarker + "\n");
  infection.kept.push_back(shared / "notes.txt");
  write(shared / "nested" / "agent", executableWithMarker(kElmquarAgentMarker, 65536));
  infection.kept.push_back(shared / "nested" / "agent");
  // A link to a marked file elsewhere: neither it nor its target goes.
  const fs::path linkTarget = "/var/root/.elmquar-link-target";
  write(linkTarget, executableWithMarker(kElmquarAgentMarker, 65536));
  fs::create_symlink(linkTarget, shared / "linked-agent");
  infection.kept.push_back(linkTarget);
  infection.kept.push_back(shared / "linked-agent");

  // The second: the size bound and one byte over it.
  const fs::path own = folders[1];
  write(own / "updater", executableWithMarker(kElmquarAgentMarker, 204800));
  infection.removed.push_back(own / "updater");
  write(own / "updater-large", executableWithMarker(kElmquarAgentMarker, 204801));
  infection.kept.push_back(own / "updater-large");
  // The third folder is not made: a missing folder is skipped.

  // The temporary folder, as the plugin's process asks for it.
  const fs::path temporary = fs::temp_directory_path() / "elmquar-dropper";
  write(temporary, executableWithMarker(kElmquarAgentMarker, 65536));
  infection.removed.push_back(temporary);

  for (const auto& process : infection.terminated) infection.removed.push_back(process.executable);
  for (const auto& process : infection.reportedOnly) infection.kept.push_back(process.executable);
  for (const auto& process : infection.spared) infection.kept.push_back(process.executable);
  return infection;
}

}  // namespace valdrin::testing
