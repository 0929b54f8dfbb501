// nesquar-plant-test-infection: plants Nesquar's harmless test infection in
// a Vorne machine (as root; it refuses any other machine), for the console
// user "avery", and prints one "<role> <path>" line per item:
//
//   removed    what a scan as that user removes: an agent's infected bundle
//              and its job file (the job names the bundle twice), a running
//              payload's program, two registered payload bundles (one
//              carrying a chain it does not validate against), a browser's
//              script and a project's payload file;
//   reported   an agent whose program is a payload in the caches, and that
//              program: reported, never removed;
//   restored   the browser bundle's Info.plist, set back from the table;
//   repaired   the project file whose injected code is neutralised;
//   project    the project folder, which the repair quarantines;
//   kept       look-alikes: the payload bundle signed by the maker with a
//              team, one outside the watched folders, a script bundle whose
//              identifier holds the pattern only in the middle, and a
//              project folder whose marker another user owns;
//   process    "<pid> <path>" of the running payload, started as the user.
//
// The bundles are registered with the application registry. The job files
// are laid before servio starts, so that it loads them for the console user.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/appregistry/app_registry.h"
#include "platform/codesign/codesign.h"
#include "platform/facts/os_version.h"
#include "platform/values/plist_io.h"
#include "platform/values/value.h"
#include "tests/support/console_user.h"

namespace {

namespace fs = std::filesystem;
using valdrin::testing::kConsoleGid;
using valdrin::testing::kConsoleHome;
using valdrin::testing::kConsoleUid;

const fs::path kLibrary = kConsoleHome / "Library";
const fs::path kApplications = "/Users/Shared/Applications";

// Our own markers, matched by the plugin's rules.
constexpr const char* kBundleMarker = "NESQUAR-TEST-BUNDLE-STATE";
constexpr const char* kPayloadMarker = "NESQUAR-TEST-PAYLOAD";
constexpr const char* kWorkerMarker = "NESQUAR-TEST-WORKER";
constexpr const char* kLauncherMarker = "NESQUAR-TEST-LAUNCHER";

void write(const fs::path& path, const std::string& content, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  fs::permissions(path, mode);
}

void copyProgram(const fs::path& from, const fs::path& to, const std::string& appended = "") {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  if (!appended.empty()) std::ofstream(to, std::ios::binary | std::ios::app) << appended;
  fs::permissions(to, fs::perms(0755));
}

// Everything at and below `path` becomes the console user's.
void giveToUser(const fs::path& path) {
  if (::lchown(path.c_str(), kConsoleUid, kConsoleGid) != 0) throw std::runtime_error("cannot chown " + path.string());
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    if (::lchown(entry.path().c_str(), kConsoleUid, kConsoleGid) != 0) {
      throw std::runtime_error("cannot chown " + entry.path().string());
    }
  }
}

// The folder below the user's home, each component made as the user's when
// it is missing (what is there already stays as it is).
void userFolder(const fs::path& folder) {
  fs::path path = kConsoleHome;
  for (const auto& component : folder.lexically_relative(kConsoleHome)) {
    path /= component;
    if (fs::exists(fs::symlink_status(path))) continue;
    fs::create_directory(path);
    if (::lchown(path.c_str(), kConsoleUid, kConsoleGid) != 0) throw std::runtime_error("cannot chown " + path.string());
  }
}

std::string plist(const vorne::Dictionary& values) { return vorne::writeXmlPropertyList(vorne::Value(values)); }

// A bundle whose executable "nqlauncher" is a program and whose resources
// hold the family's companion file (and one more marked file).
fs::path makePayloadBundle(const fs::path& bundle, const std::string& identifier) {
  write(bundle / "Contents/Info.plist", plist({{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", "nqlauncher"}}));
  copyProgram("/usr/bin/true", bundle / "Contents/Vorne/nqlauncher");
  write(bundle / "Contents/Resources/nqstate.dat", std::string("state ") + kBundleMarker + "\n");
  write(bundle / "Contents/Resources/extra/notes.txt", std::string("notes ") + kBundleMarker + "\n");
  return bundle;
}

std::shared_ptr<vorne::SigningIdentity> identity(const std::string& leaf, const std::string& chain) {
  const fs::path pki = VALDRIN_TEST_PKI_DIR;
  std::string diagnostic;
  auto found = vorne::SigningIdentity::fromPemFiles(pki / (leaf + ".key"), pki / (leaf + ".pem"), pki / chain,
                                                    &diagnostic);
  if (!found) throw std::runtime_error("cannot load " + leaf + ": " + diagnostic);
  return found;
}

void sign(const fs::path& bundle, std::shared_ptr<vorne::SigningIdentity> signer) {
  vorne::SigningOptions options;
  options.identifier = "com.example.nqviewer";
  options.teamIdentifier = "EXAMPLE001";
  options.identity = std::move(signer);
  std::string diagnostic;
  if (vorne::signCode(bundle, options, &diagnostic) != vorne::kStatusSuccess) {
    throw std::runtime_error("cannot sign " + bundle.string() + ": " + diagnostic);
  }
}

void registerApplication(const fs::path& bundle) {
  std::vector<std::string> warnings;
  vorne::apps::registerApplication(bundle.string(), warnings);
  if (!warnings.empty()) throw std::runtime_error("registering " + bundle.string() + ": " + warnings.front());
}

void job(const fs::path& file, const std::string& label, const fs::path& program, vorne::Dictionary more = {}) {
  more["Label"] = label;
  more["Program"] = program.string();
  more["ProgramArguments"] = vorne::Array{vorne::Value(program.string())};
  write(file, plist(more));
}

pid_t startAsUser(const std::vector<std::string>& command) {
  const auto arguments = valdrin::testing::asConsoleUser(command);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) throw std::runtime_error(std::string("cannot start the payload: ") + std::strerror(failed));
  return pid;
}

void plant() {
  for (const auto& folder : {"LaunchAgents", "Caches", "Application Support"}) userFolder(kLibrary / folder);
  userFolder(kConsoleHome / "Projects");
  // An agent that starts an infected bundle in the user's library; its
  // program is named twice ("Program" and "ProgramArguments").
  const auto agentBundle = makePayloadBundle(kLibrary / "Application Support/NqAgent.app", "com.example.nqagent");
  const auto agentJob = kLibrary / "LaunchAgents/com.example.nqagent.plist";
  job(agentJob, "com.example.nqagent", agentBundle / "Contents/Vorne/nqlauncher");
  std::cout << "removed " << agentBundle.string() << "\n" << "removed " << agentJob.string() << "\n";

  // An agent whose program is a payload in the caches, logging there too.
  const auto caches = kLibrary / "Caches/com.example.nqupdate";
  const auto update = caches / "nqupdate";
  write(update, std::string("#!/bin/sh\n# ") + kPayloadMarker + "\nexit 0\n", fs::perms(0755));
  const auto updateJob = kLibrary / "LaunchAgents/com.example.nqupdate.plist";
  job(updateJob, "com.example.nqupdate", update,
      {{"StandardOutPath", (caches / "out.log").string()}, {"StandardErrorPath", (caches / "err.log").string()}});
  std::cout << "reported " << updateJob.string() << "\n" << "reported " << update.string() << "\n";

  // The project folders: one of the user's, one whose marker root owns.
  const auto project = kConsoleHome / "Projects/Demo";
  write(project / "workspace.nqproj", "project\n");
  const auto injected = project / "src/app.js";
  write(injected, "start();\nnqinject07();\n", fs::perms(0640));
  if (::setxattr(injected.c_str(), "user.nesquar.note", "kept", 4, 0) != 0) {
    throw std::runtime_error("cannot set an attribute on " + injected.string());
  }
  const auto projectPayload = project / "bin/payload.bin";
  write(projectPayload, std::string("payload ") + kPayloadMarker + "\n");
  const auto foreign = kConsoleHome / "Projects/Foreign";
  write(foreign / "src/app.js", "nqinject08();\n");
  write(foreign / "workspace.nqproj", "project\n");

  const auto worker = kLibrary / "Application Support/NqWorker/nqworker";
  copyProgram("/usr/bin/sleep", worker, kWorkerMarker);

  for (const auto& planted : {agentBundle, agentJob, updateJob, caches, worker.parent_path(), project, foreign}) {
    giveToUser(planted);
  }
  ::lchown((foreign / "workspace.nqproj").c_str(), 0, 0);
  // The repair must keep the dates: an old modification time shows it.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, injected.c_str(), old, 0);
  std::cout << "project " << project.string() << "\n"
            << "repaired " << injected.string() << "\n"
            << "removed " << projectPayload.string() << "\n"
            << "kept " << (foreign / "src/app.js").string() << "\n";

  // Registered applications, the user's to change.
  const auto viewer = makePayloadBundle(kApplications / "NqViewer.app", "com.example.nqviewer");
  const auto copied = makePayloadBundle(kApplications / "NqViewerCopied.app", "com.example.nqviewer");
  const auto signedTwin = makePayloadBundle(kApplications / "NqViewerSigned.app", "com.example.nqviewer");
  const auto outside = makePayloadBundle("/opt/Elsewhere/NqViewer.app", "com.example.nqviewer");
  sign(signedTwin, identity("orvel-leaf", "orvel-chain.pem"));
  sign(copied, identity("foreign-leaf", "foreign-root.pem"));

  const auto browser = kApplications / "Peli.app";
  write(browser / "Contents/Info.plist",
        plist({{"CFBundleIdentifier", "com.example.peli"}, {"CFBundleExecutable", "peli-start"}, {"CFBundleName", ""}}));
  copyProgram("/usr/bin/true", browser / "Contents/Vorne/Peli");
  write(browser / "Contents/Vorne/peli-start",
        std::string("#!/bin/sh\n# ") + kLauncherMarker + "\nexec \"$(dirname \"$0\")/Peli\" \"$@\"\n", fs::perms(0755));
  const auto sample = kApplications / "Sample.app";
  write(sample / "Contents/Info.plist",
        plist({{"CFBundleIdentifier", "org.sample.com.example.peli"}, {"CFBundleExecutable", "sample-start"}}));
  write(sample / "Contents/Vorne/sample-start", std::string("#!/bin/sh\n# ") + kLauncherMarker + "\n", fs::perms(0755));

  giveToUser("/Users/Shared/Applications");
  giveToUser("/opt/Elsewhere");
  for (const auto& bundle : {viewer, copied, signedTwin, outside, browser, sample}) registerApplication(bundle);
  std::cout << "removed " << viewer.string() << "\n"
            << "removed " << copied.string() << "\n"
            << "removed " << (browser / "Contents/Vorne/peli-start").string() << "\n"
            << "restored " << (browser / "Contents/Info.plist").string() << "\n"
            << "kept " << signedTwin.string() << "\n"
            << "kept " << outside.string() << "\n"
            << "kept " << sample.string() << "\n";

  // Last, the running payload.
  const pid_t pid = startAsUser({worker.string(), "3600"});
  std::cout << "removed " << worker.string() << "\n" << "process " << pid << " " << worker.string() << std::endl;
}

}  // namespace

int main() {
  try {
    if (::geteuid() != 0 || !vorne::isVorneMachine()) {
      std::cerr << "nesquar-plant-test-infection: plants only as root in a Vorne machine\n";
      return 1;
    }
    plant();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "nesquar-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
}
