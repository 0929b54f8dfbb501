/*
 * Lays files, programs and job files on the machine and loads the jobs through external commands.
 * The file writers all end in writeOwnedFile, which makes missing folders, replaces the file and
 * then sets mode and owner. Commands go through run(), which turns a non-zero exit status into an
 * exception. Giving files to another owner and starting jobs as another user need root.
 */
#include "plugins/frame/testing/job_planting.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/values/plist_io.h"
#include "tests/support/planting.h"

namespace valdrin::testing {
namespace {

namespace fs = std::filesystem;

constexpr gid_t kStaff = 20;

// Recurses up to the first ancestor that exists, then creates downwards: with only /a present,
// /a/b/c makes /a/b and then /a/b/c. Folders already there keep their owner.
void makeOwnedFolders(const fs::path& folder, Owner owner) {
  // symlink_status does not follow links, so even a dangling link counts as existing.
  if (fs::exists(fs::symlink_status(folder))) return;
  makeOwnedFolders(folder.parent_path(), owner);
  fs::create_directory(folder);
  if (::chown(folder.c_str(), owner.uid, owner.gid) != 0) throw std::runtime_error("cannot chown " + folder.string());
}

// The error names the command's last word, so callers put the telling argument, a job file or user
// name, at the end.
void run(const std::vector<std::string>& command) {
  const auto ran = runPlanting(command);
  if (ran.exitStatus != 0) throw std::runtime_error(command.front() + " failed for " + command.back());
}

std::vector<std::string> loadCommand(const fs::path& plist, bool enableFirst) {
  std::vector<std::string> command = {"/bin/servioctl", "load"};
  if (enableFirst) command.push_back("-w");
  command.push_back(plist.string());
  return command;
}

}  // namespace

void writeOwnedFile(const fs::path& path, const std::string& content, mode_t mode, Owner owner) {
  makeOwnedFolders(path.parent_path(), owner);
  // Removing first replaces a symbolic link at this path instead of writing through to its target.
  fs::remove(path);
  {
    // The inner scope closes the stream before mode and owner are set.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  if (::chmod(path.c_str(), mode) != 0 || ::chown(path.c_str(), owner.uid, owner.gid) != 0) {
    throw std::runtime_error("cannot set the owner of " + path.string());
  }
}

void writeMarkedProgram(const fs::path& program, const fs::path& target, const std::string& marker, Owner owner) {
  std::ifstream in(program, std::ios::binary);
  const std::string code{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that cannot be opened also reads as empty, so this covers both cases.
  if (code.empty()) throw std::runtime_error("cannot read " + program.string());
  writeOwnedFile(target, code + "\n" + marker + "\n", 0755, owner);
}

void writeJobFile(const fs::path& path, const vorne::Dictionary& job, Owner owner) {
  writeOwnedFile(path, vorne::writeXmlPropertyList(vorne::Value(job)), 0644, owner);
}

void loadJob(const fs::path& plist, bool enableFirst) { run(loadCommand(plist, enableFirst)); }

void loadJob(const fs::path& plist, const Owner& asUser, bool enableFirst) {
  // setpriv switches user and group and drops supplementary groups, then runs the load command
  // appended after its options.
  std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(asUser.uid),
                                      "--regid=" + std::to_string(asUser.gid), "--clear-groups"};
  for (auto& word : loadCommand(plist, enableFirst)) command.push_back(std::move(word));
  run(command);
}

Owner ensureLocalUser(const std::string& name, uid_t uid) {
  if (::getpwnam(name.c_str()) == nullptr) {
    run({"/usr/sbin/useradd", "-u", std::to_string(uid), "-g", "staff", "-d", "/Users/" + name, "-m", "-s",
         "/bin/bash", name});
  }
  // Looked up again because the user may just have been made. The uid returned is the account's
  // own, which for an existing user can differ from the one asked for.
  const passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr) throw std::runtime_error("no user " + name);
  return {entry->pw_uid, kStaff};
}

}  // namespace valdrin::testing
