/*
 * Plants a marked infection and its look-alikes as real files, jobs, proxies and processes.
 * write() and markedCopy() make the files, signAndNotarise() turns a marked copy into a
 * look-alike, and run() starts programs, either waiting for the exit code or handing back a pid.
 * plantTestInfection() calls the plant functions in turn: neighbours and certificates are on disk
 * before servioctl loads the job that names them, and the two workers start last. Errors are
 * thrown, and what was planted before one stays in place.
 */
#include "plugins/Dalvex/testing/test_infection.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "platform/codesign/codesign.h"
#include "platform/json/json.h"
#include "platform/netprefs/preferences.h"
#include "platform/values/plist_io.h"
#include "plugins/Dalvex/string_table.h"
#include "plugins/frame/string_constants.h"

extern char** environ;

namespace valdrin::dalvex::testing {
namespace {

namespace fs = std::filesystem;

// Owner and group of the certificate that must not belong to root, and of its folder.
constexpr uid_t kConsoleUser = 501;
constexpr gid_t kStaff = 20;

const std::string kCertificateText =
    "-----BEGIN CERTIFICATE-----\nVkFMRFJJTiBEQUxWRVggVEVTVCBDRVJUSUZJQ0FURQ==\n-----END CERTIFICATE-----\n";

// Reads errno, so it must directly follow the failed call; run() sets errno itself because
// posix_spawn returns its error instead.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void write(const fs::path& path, const std::string& content, mode_t mode, uid_t owner = 0, gid_t group = 0) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  // The stream creates files without execute bits and keeps the mode of an existing file, so the
  // mode is set explicitly, whatever the umask.
  if (::chmod(path.c_str(), mode) != 0) fail("chmod " + path.string());
  if (::chown(path.c_str(), owner, group) != 0) fail("chown " + path.string());
}

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A runnable copy of the program with the marker after its code (ELF
// loaders ignore trailing bytes).
void markedCopy(const fs::path& program, const fs::path& target) {
  write(target, contentOf(program) + "\n" + testMarker() + "\n", 0755);
}

// Reads leaf.key and leaf.pem from the PKI folder: "notary" means notary.key and notary.pem. An
// empty chain name is passed on as an empty path.
std::shared_ptr<vorne::SigningIdentity> identity(const fs::path& pki, const std::string& leaf,
                                                 const std::string& chain = "") {
  std::string diagnostic;
  auto id = vorne::SigningIdentity::fromPemFiles(pki / (leaf + ".key"), pki / (leaf + ".pem"),
                                                 chain.empty() ? fs::path() : pki / chain, &diagnostic);
  if (!id) throw std::runtime_error("cannot read the test identity " + leaf + ": " + diagnostic);
  return id;
}

// Signed by the maker and notarised, as a copy shipped by a trusted vendor
// would be.
void signAndNotarise(const fs::path& path, const fs::path& pki) {
  vorne::SigningOptions options;
  options.identifier = "com.valdrin.test.dalvex." + path.filename().string();
  options.teamIdentifier = "ORVELTEAM1";
  options.identity = identity(pki, "orvel-leaf", "orvel-chain.pem");
  std::string diagnostic;
  if (vorne::signCode(path, options, &diagnostic) != vorne::kStatusSuccess) {
    throw std::runtime_error("cannot sign " + path.string() + ": " + diagnostic);
  }
  // Notarisation is granted to a code hash, which is known only once the file is signed, so the
  // fresh signature is read back first.
  std::shared_ptr<vorne::StaticCode> code;
  vorne::SigningInformation information;
  if (vorne::StaticCode::create(path, "", code) != vorne::kStatusSuccess ||
      code->copySigningInformation(information) != vorne::kStatusSuccess || !information.uniqueCdHash) {
    throw std::runtime_error("cannot read the signature of " + path.string());
  }
  if (vorne::notarize(*information.uniqueCdHash, *identity(pki, "notary")) != vorne::kStatusSuccess) {
    throw std::runtime_error("cannot notarise " + path.string());
  }
}

// Base64 of a JSON object whose "cert" member is the path, so the path never appears in plain text
// in the job's arguments.
std::string certificatePayload(const std::string& path) {
  const auto json = vorne::json::write(vorne::json::Json{{"configs", vorne::json::Json::array({{{"id", 1}}})},
                                                         {"cert", path}});
  return vorne::json::base64(vorne::Data(json.begin(), json.end()));
}

// Without `started` it waits and returns the exit code, or 128 plus the signal: a child ended by
// SIGKILL (9) gives 137. With `started` it stores the pid and returns 0 at once. The first
// argument must be a path, since posix_spawn does not search PATH.
int run(std::vector<std::string> arguments, bool newSession, pid_t* started = nullptr) {
  std::vector<char*> argv;
  // These pointers lead into `arguments`, which must stay unchanged until the spawn.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Workers outlive the planter. Had they inherited its standard output, a reader of the printed
  // pids would wait for end of file until they ended. Standard error is still shared.
  for (const int descriptor : {0, 1}) {
    posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (newSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = -1;
  const int error = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    errno = error;
    fail("cannot start " + arguments[0]);
  }
  if (started) {
    *started = child;
    return 0;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void plantJob() {
  markedCopy("/bin/sh", kJobProgram);
  markedCopy("/bin/sleep", kMarkedNeighbour);
  write(kTextNeighbour, "notes that mention " + testMarker() + " but are no program\n", 0644);
  // The program is a marked copy of the shell, and the certificate payloads added below become $0,
  // $1 and so on, which the command ignores. After the exec the job's process runs the unmarked
  // /bin/sleep, so the marker is found in the job's program file, not in what is running.
  vorne::Array arguments = {kJobProgram, "-c", "exec /bin/sleep 3600"};
  for (const auto& certificate : {kCertificateBesideProgram, kCertificateInRootHome, kCertificateInEtc,
                                  kCertificateOfAnotherUser, kCertificateLink}) {
    arguments.emplace_back(certificatePayload(certificate));
  }
  const vorne::Dictionary job = {{"Label", kJobLabel}, {"ProgramArguments", arguments}, {"RunAtLoad", true}};
  write(kJobPlist, vorne::writeXmlPropertyList(job), 0644);
  if (run({"/bin/servioctl", "load", kJobPlist}, false) != 0) throw std::runtime_error("servioctl load failed");
}

// A job whose Program is a link: what runs, and what must be read, is the
// link's target.
void plantLinkedJob() {
  markedCopy("/bin/sleep", kLinkedJobTarget);
  fs::create_directories(fs::path(kLinkedJobProgram).parent_path());
  fs::create_symlink(kLinkedJobTarget, kLinkedJobProgram);
  const vorne::Dictionary job = {{"Label", kLinkedJobLabel},
                                 {"ProgramArguments", vorne::Array{kLinkedJobProgram, "3600"}},
                                 {"RunAtLoad", true}};
  write(kLinkedJobPlist, vorne::writeXmlPropertyList(job), 0644);
  if (run({"/bin/servioctl", "load", kLinkedJobPlist}, false) != 0) throw std::runtime_error("servioctl load failed");
}

void plantCertificates() {
  write(kCertificateBesideProgram, kCertificateText, 0644);
  fs::create_directories(fs::path(kCertificateInRootHome).parent_path());
  ::chmod(fs::path(kCertificateInRootHome).parent_path().c_str(), 0700);
  write(kCertificateInRootHome, kCertificateText, 0600);
  write(kCertificateInEtc, kCertificateText, 0644);
  // Made here and handed over explicitly, because write() would create a missing folder as root's
  // and change the owner of the file alone.
  const auto averyFolder = fs::path(kCertificateOfAnotherUser).parent_path();
  fs::create_directories(averyFolder);
  if (::chown(averyFolder.c_str(), kConsoleUser, kStaff) != 0) fail("chown " + averyFolder.string());
  write(kCertificateOfAnotherUser, kCertificateText, 0600, kConsoleUser, kStaff);
  // By name this lies in root's home, by target in /etc. create_symlink throws if the name is
  // taken, so planting needs a machine that was not planted before.
  fs::create_symlink(kCertificateInEtc, kCertificateLink);
}

void plantProxies() {
  const auto prefs = vorne::netprefs::Preferences::create("dalvex-plant-test-infection");
  if (!prefs->copyAllNetworkServices() || !prefs->lock()) throw std::runtime_error("cannot lock the network store");
  const auto setProxy = [&](const std::string& service, const std::string& host, std::int64_t port) {
    if (!prefs->addNetworkService(service, service)) return false;
    const vorne::Dictionary proxies = {{"HTTPEnable", 1}, {"HTTPProxy", host}, {"HTTPPort", port}};
    return vorne::netprefs::NetworkProtocol(prefs, service, vorne::netprefs::ProtocolType::Proxies)
        .setConfiguration(proxies);
  };
  // Stops at the first failure, so nothing is committed or applied unless both services were set.
  const bool written = setProxy(kLoopbackProxyService, "127.0.0.1", 8080) &&
                       setProxy(kOtherPortProxyService, "localhost", 3128) && prefs->commitChanges() &&
                       prefs->applyChanges();
  // Unlocked before the result is checked, so the throw does not leave the store locked.
  prefs->unlock();
  if (!written) throw std::runtime_error("cannot write the proxies");
}

void plantCrontab(const fs::path& pki) {
  // Both names contain a blank, which the crontab has to escape. The marked entry ends in an
  // argument, while the notarised one ends in the program's name, directly before the carriage
  // return: a reader that kept that character would look for a file that does not exist.
  markedCopy("/bin/sleep", kMarkedCronProgram);
  markedCopy("/bin/sleep", kNotarisedCronProgram);
  signAndNotarise(kNotarisedCronProgram, pki);
  // Written as an editor on another system might: CRLF, escaped blanks.
  write(kCrontab,
        "# Dalvex test crontab\r\n"
        "*/10 * * * * /Users/Shared/Dalvex\\ Cron/dalvex-cron --quiet\r\n"
        "@reboot /Users/Shared/Dalvex\\ Cron/dalvex-cron-notarised\r\n",
        0600);
}

}  // namespace

std::string testMarker() {
  const std::string rule = makeStringConstant(table::stringTableEntry0);
  const std::string start = "$marker = \"";
  const auto begin = rule.find(start);
  // For a rule holding $marker = "abc" at position 0, the search for the closing quote starts at
  // 11 and finds 14, giving three characters. A missing start is passed on as npos; adding 11 to
  // it would wrap to 10 and search the wrong text.
  const auto end = begin == std::string::npos ? begin : rule.find('"', begin + start.size());
  if (end == std::string::npos) throw std::runtime_error("the rule names no marker");
  return rule.substr(begin + start.size(), end - begin - start.size());
}

TestInfection plantTestInfection(const fs::path& pki) {
  markedCopy("/bin/sleep", kNotarisedNeighbour);
  signAndNotarise(kNotarisedNeighbour, pki);
  plantCertificates();
  plantJob();
  plantLinkedJob();
  plantProxies();
  plantCrontab(pki);

  TestInfection infection;
  // The copies are finished and signed before they start, as Linux refuses to write to a program
  // that is running. Each worker sleeps 3600 seconds, so the returned pids are good for an hour at
  // most.
  markedCopy("/bin/sleep", kMarkedWorker);
  markedCopy("/bin/sleep", kNotarisedWorker);
  signAndNotarise(kNotarisedWorker, pki);
  run({kMarkedWorker, "3600"}, true, &infection.markedWorker);
  run({kNotarisedWorker, "3600"}, true, &infection.notarisedWorker);
  return infection;
}

}  // namespace valdrin::dalvex::testing
