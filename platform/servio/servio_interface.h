#pragma once
// servio's Qrel service: its name, its interface, and the texts and codes
// both ends agree on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/qrel/interface.h"
#include "platform/servio/job_manager.h"

namespace vorne::servio {

// In the system namespace; clients insist that root serves it.
inline constexpr const char* kServiceName = "com.orvel.servio";

namespace selector {
inline constexpr const char* kCopyJobs = "copyJobsInDomain:reply:";
inline constexpr const char* kCopyJob = "copyJobWithLabel:inDomain:reply:";
inline constexpr const char* kRemoveJob = "removeJobWithLabel:inDomain:reply:";
inline constexpr const char* kLoadJob = "loadJobAtPath:description:inDomain:reply:";
inline constexpr const char* kSetEnabled = "setEnabled:label:inDomain:reply:";
inline constexpr const char* kKillJob = "killJobWithLabel:signal:inDomain:reply:";
}  // namespace selector

// Every changing call answers (code, text).
enum class OutcomeCode : std::int64_t { Done = 0, NotLoaded = 1, Denied = 2, Failed = 3 };

struct Outcome {
  OutcomeCode code = OutcomeCode::Done;
  std::string text;

  bool done() const { return code == OutcomeCode::Done; }
};

std::shared_ptr<const qrel::Interface> servioInterface();

std::string_view domainText(Domain domain);
// "user/<uid>": one user's domain, named by root (or by that user).
std::string userDomainText(uid_t uid);
std::optional<Domain> domainFromText(std::string_view text);

RemoveOutcome removeOutcome(const Outcome& outcome);

}  // namespace vorne::servio
