#pragma once
// What Dalvex declares, and the callbacks its job declaration runs on a match.

#include <memory>
#include <string>
#include <vector>

#include "dsl/builders/builders.h"

namespace valdrin {
class YaraMatcherProtocol;
class ValdrinServioDaemonAgentProtocol;
}  // namespace valdrin

namespace valdrin::dalvex {

// Where suspicious processes run from (their executable's path holds one).
inline const std::vector<std::string> kProcessPathFragments = {
    "/Library/Application Support/", "/Library/ApplicationSupport/", ".mitmproxy", "/tmp/", "Install.command"};
inline const std::string kCrontabPath = "~/.crontab";
// The proxy a matched job leaves behind: this machine, port 8080.
inline const std::vector<std::string> kLoopbackProxyHosts = {"localhost", "0.0.0.0", "::1", "127.0.0.1"};
inline const std::vector<std::int64_t> kLoopbackProxyPorts = {8080};

// The process's one matcher for the table's rule (compiled on first use and
// shared by every condition that names it).
std::shared_ptr<YaraMatcherProtocol> dalvexRule();

// An ELF program that is not notarised and matches the rule. The program
// format here is ELF; libmagic's description of it starts with "ELF".
dsl::FileConditions dalvexExecutableConditions();

// The certificate files the job's arguments name: deleted when the file is
// the job owner's own in their home or beside the job's executable
// (certificate_placement.h), reported otherwise.
std::vector<dsl::AnyRemediationConvertible> certificateFilesFromArguments(
    const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job);

// Every entry of the folder of the job's executable, itself included, with
// dalvexExecutableConditions(); nothing when it cannot be listed.
std::vector<dsl::AnyRemediationConvertible> neighbourFilesOfExecutable(
    const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job);

// The plugin's declarations, in their order.
dsl::Remediations dalvexDeclarations();

}  // namespace valdrin::dalvex
