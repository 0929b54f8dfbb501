#pragma once
// One behavioural detection submitted by the outside host: the violated rule,
// a profile hash, and the offending and responsible processes.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/values/file_url.h"
#include "platform/values/value.h"

namespace valdrin {

// One process executable.
struct VDProcessMetadata {
  VDProcessMetadata(vorne::FileURL executableURL, std::string cdhash, std::string signingID, std::string teamID,
                    std::string sha256Hash, bool notarized)
      : executableURL(std::move(executableURL)),
        cdhash(std::move(cdhash)),
        signingID(std::move(signingID)),
        teamID(std::move(teamID)),
        sha256Hash(std::move(sha256Hash)),
        notarized(notarized) {}

  vorne::FileURL executableURL;
  std::string cdhash;
  std::string signingID;
  std::string teamID;
  std::string sha256Hash;
  bool notarized;
};

struct BehaviorEvent {
  BehaviorEvent(std::string rule, vorne::Date timestamp, std::uint64_t profileHash, VDProcessMetadata offender,
                VDProcessMetadata responsible)
      : rule(std::move(rule)),
        timestamp(timestamp),
        profileHash(profileHash),
        offenderProcess(std::move(offender)),
        responsibleProcess(std::move(responsible)) {}

  // "BE: <rule> - <responsible executable URL text>"
  std::string description() const;
  // Sends the behavioural-detection analytics event of this detection now.
  void report() const;

  std::string rule;
  vorne::Date timestamp;
  std::uint64_t profileHash;
  VDProcessMetadata offenderProcess;
  VDProcessMetadata responsibleProcess;
};

// What report() does with an event: hand it to the hub's event factory as the
// behavioural-detection analytics event and send that. The hub sits above
// these records, so it installs this when a program that links it starts
// (making itself at that first report); tests install their own. With none
// installed (a program without the hub), report() sends nothing.
using BehaviorEventReporter = std::function<void(const BehaviorEvent&)>;
void setBehaviorEventReporter(BehaviorEventReporter reporter);

}  // namespace valdrin
