#pragma once
// Dalvex's test infection, for Vorne machines only: a service job whose
// program carries the rule's marker, with certificate files named in its
// arguments, marked programs beside it, a loopback proxy on port 8080, a
// marked process running from /tmp and marked programs in root's crontab;
// and the look-alikes the scan must leave: signed and notarised copies of
// the marked program, certificate files outside the job owner's places or
// reached through a link, a loopback proxy on another port.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace valdrin::dalvex::testing {

inline const std::string kAppFolder = "/Library/Application Support/Dalvex Test";
inline const std::string kJobLabel = "com.valdrin.test.dalvex";
inline const std::string kJobPlist = "/Library/LaunchDaemons/com.valdrin.test.dalvex.plist";
inline const std::string kJobProgram = kAppFolder + "/dalvexd";
// A second job whose Program is a link to a marked program elsewhere: the
// link, its target and the plist go.
inline const std::string kLinkedJobLabel = "com.valdrin.test.dalvex.linked";
inline const std::string kLinkedJobPlist = "/Library/LaunchDaemons/com.valdrin.test.dalvex.linked.plist";
inline const std::string kLinkedJobProgram = "/Library/Application Support/Dalvex Linked/dalvexd";
inline const std::string kLinkedJobTarget = "/Users/Shared/.dalvex-linked/dalvexd-real";
// Beside the job's program.
inline const std::string kMarkedNeighbour = kAppFolder + "/dalvex-helper";
inline const std::string kNotarisedNeighbour = kAppFolder + "/dalvex-helper-notarised";
inline const std::string kTextNeighbour = kAppFolder + "/notes.txt";
// Named in the job's arguments: the first two are root's own, in its places.
inline const std::string kCertificateBesideProgram = kAppFolder + "/client.pem";
inline const std::string kCertificateInRootHome = "/var/root/.dalvex/root.pem";
inline const std::string kCertificateInEtc = "/etc/dalvex-test.pem";
inline const std::string kCertificateOfAnotherUser = "/Users/avery/.dalvex/avery.pem";
inline const std::string kCertificateLink = "/var/root/.dalvex/linked.pem";  // -> kCertificateInEtc
// Running from /tmp.
inline const std::string kProcessFolder = "/tmp/dalvex-test";
inline const std::string kMarkedWorker = kProcessFolder + "/dalvex-worker";
inline const std::string kNotarisedWorker = kProcessFolder + "/dalvex-worker-notarised";
// Named by root's crontab.
inline const std::string kCrontab = "/var/root/.crontab";
inline const std::string kCronFolder = "/Users/Shared/Dalvex Cron";
inline const std::string kMarkedCronProgram = kCronFolder + "/dalvex-cron";
inline const std::string kNotarisedCronProgram = kCronFolder + "/dalvex-cron-notarised";
// Network services of the proxy settings.
inline const std::string kLoopbackProxyService = "Wi-Fi";      // 127.0.0.1:8080
inline const std::string kOtherPortProxyService = "Ethernet";  // localhost:3128

struct TestInfection {
  pid_t markedWorker = -1;
  pid_t notarisedWorker = -1;
};

// The rule's marker, read from the plugin's table.
std::string testMarker();

// Plants everything above (as root, in a booted Vorne machine: the job is
// loaded through servioctl). Signs and notarises the look-alikes with the
// test PKI in `pki`. Throws std::runtime_error.
TestInfection plantTestInfection(const std::filesystem::path& pki);

}  // namespace valdrin::dalvex::testing
