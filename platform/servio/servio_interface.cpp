/*
 * Defines the message signatures that client and server share, and converts domains and outcomes
 * to and from their agreed forms.
 */
#include "platform/servio/servio_interface.h"

namespace vorne::servio {

std::shared_ptr<const qrel::Interface> servioInterface() {
  using qrel::ArgumentType;
  // Built once on first use and then shared by every connection. The argument order must match
  // what ServioClient sends and ServioExport::receive reads by index; the domain stays last
  // because receive looks for it there.
  static const auto interface = [] {
    const std::vector<ArgumentType> outcome = {ArgumentType::signedInteger(), ArgumentType::string()};
    return std::make_shared<const qrel::Interface>(
        "ServioJobs",
        std::vector<qrel::Method>{
            {selector::kCopyJobs, {ArgumentType::string()}, std::vector<ArgumentType>{ArgumentType::array().orNone()}},
            {selector::kCopyJob,
             {ArgumentType::string(), ArgumentType::string()},
             std::vector<ArgumentType>{ArgumentType::dictionary().orNone()}},
            {selector::kRemoveJob, {ArgumentType::string(), ArgumentType::string()}, outcome},
            {selector::kLoadJob, {ArgumentType::string(), ArgumentType::dictionary(), ArgumentType::string()}, outcome},
            {selector::kSetEnabled, {ArgumentType::boolean(), ArgumentType::string(), ArgumentType::string()}, outcome},
            {selector::kKillJob,
             {ArgumentType::string(), ArgumentType::signedInteger(), ArgumentType::string()},
             outcome},
        });
  }();
  return interface;
}

std::string_view domainText(Domain domain) { return domain == Domain::System ? "system" : "user"; }

// The largest 32-bit uid, 4294967295, has ten digits, which just fits the length that receive
// accepts.
std::string userDomainText(uid_t uid) { return "user/" + std::to_string(uid); }

// Knows only the two plain names: "user/501" gives nothing here and is parsed by
// ServioExport::receive.
std::optional<Domain> domainFromText(std::string_view text) {
  if (text == "system") return Domain::System;
  if (text == "user") return Domain::User;
  return std::nullopt;
}

RemoveOutcome removeOutcome(const Outcome& outcome) {
  switch (outcome.code) {
    case OutcomeCode::Done: return {RemoveOutcome::Kind::Removed, ""};
    case OutcomeCode::NotLoaded: return {RemoveOutcome::Kind::NotLoaded, outcome.text};
    case OutcomeCode::Denied: return {RemoveOutcome::Kind::Denied, outcome.text};
    // Leaves the switch for the return below, which also turns any value outside the enum into
    // Failed, never into Removed.
    case OutcomeCode::Failed: break;
  }
  return {RemoveOutcome::Kind::Failed, outcome.text};
}

}  // namespace vorne::servio
