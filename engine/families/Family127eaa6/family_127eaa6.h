#pragma once
// "UVQ.127eaa6": an implant started by a one-line script stager that decodes
// a Base64 payload and runs it, installed as root's login hook or as a job
// that runs at load and is kept alive. Every file involved is reported; the
// root run also removes the infected jobs. A login hook is only reported.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/family/malware_family.h"
#include "engine/utilities/plist_store/plist_store.h"

namespace valdrin::engine {

class Family127eaa6 : public FileAndAgentFamily {
 public:
  // Content tests read only files smaller than this.
  static constexpr std::uint64_t maxFileSize = 24000;
  // The stager's two start markers and the text closing its Base64 argument.
  static constexpr const char* importStringA = "import sys,base64;exec(base64.b64decode('";
  static constexpr const char* importStringB =
      "import sys,base64,warnings;warnings.filterwarnings('ignore');exec(base64.b64decode('";
  // The stager's test whether a network-monitoring tool runs.
  static constexpr const char* importStringC =
      "import sys;import re, subprocess;cmd = \"ps -ef | grep Little\\ Snitch | grep -v grep\"";
  static constexpr const char* endMarkerString = "'))";
  // Payload markers: the plain text, then the Base64 text it gives starting
  // at a multiple of three bytes (A), after one byte of its group (B) and
  // after two (C), each keeping only the characters its own bytes decide.
  static constexpr const char* payloadString1A = "o.addheaders";
  static constexpr const char* payloadString1AencodingA = "by5hZGRoZWFkZXJz";
  static constexpr const char* payloadString1AencodingB = "8uYWRkaGVhZGVyc";
  static constexpr const char* payloadString1AencodingC = "vLmFkZGhlYWRlcn";
  static constexpr const char* payloadString1B = "req.add_header";
  static constexpr const char* payloadString1BencodingA = "cmVxLmFkZF9oZWFkZX";
  static constexpr const char* payloadString1BencodingB = "JlcS5hZGRfaGVhZGVy";
  static constexpr const char* payloadString1BencodingC = "yZXEuYWRkX2hlYWRlc";
  static constexpr const char* payloadString2 = "build_opener()";
  static constexpr const char* payloadString2encodingA = "YnVpbGRfb3BlbmVyKC";
  static constexpr const char* payloadString2encodingB = "J1aWxkX29wZW5lcigp";
  static constexpr const char* payloadString2encodingC = "idWlsZF9vcGVuZXIoK";

  static constexpr const char* kLoginWindowPreferences = "/var/root/Library/Preferences/com.orvel.portheline.plist";

  // File paths to report and the remediations found.
  using Findings = std::pair<std::vector<std::string>, RemediationList>;

  explicit Family127eaa6(bool isRoot);
  // Tests: another login-window preference file and other jobs.
  Family127eaa6(bool isRoot, std::string loginWindowPreferences,
                std::function<PlistStore::Plists(const std::vector<std::string>&, const std::vector<std::string>&)>
                    jobs);

  // Reports every finding; in the root run answers the agent removal (the
  // plists) and then the file removal (the programs), when they hold paths.
  RemediationList secondaryCheck() override;

  virtual Findings checkLoginHook(const Plist& plist);
  virtual Findings checkAgents(const PlistStore::Plists& plists);

  // The two content tests.
  bool directTest(const std::string& path) const;
  bool stagerTest(const std::string& path, const std::string& startMarker) const;

 private:
  std::string loginWindowPreferences_;
  std::function<PlistStore::Plists(const std::vector<std::string>&, const std::vector<std::string>&)> jobs_;
};

}  // namespace valdrin::engine
