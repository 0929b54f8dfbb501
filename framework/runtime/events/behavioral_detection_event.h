#pragma once
// The behavioural-detection event: the rule that fired, the offending and
// the responsible process, and where the offending executable came from.
// Complete when made; sent through the base (no common entries, no JSON line,
// no notification).

#include <cstdint>
#include <memory>
#include <string>

#include "framework/runtime/events/event_tessimar.h"
#include "platform/values/file_url.h"

namespace valdrin {

// One process of a detection as the behavioural-detection host describes it.
struct VDBehavioralProcessFacts {
  vorne::FileURL executableURL{"/dev/null"};
  std::string cdhash;
  std::string signingID;
  std::string teamID;
  std::string sha256Hash;
  bool notarized = false;
};

// What the event reads of one behavioural detection record.
struct VDBehavioralDetectionFacts {
  std::string rule;
  std::uint64_t profileHash = 0;
  VDBehavioralProcessFacts offender;
  VDBehavioralProcessFacts responsible;
};

class KorvathPluginBehavioralDetectionEventProtocol : public virtual VDEventProtocol {};

inline constexpr const char* kBehavioralDetectionEventName = "com.orvel.korvath.behavioral-detection";

class KorvathPluginBehavioralDetectionEvent : public VDEventTessimar,
                                              public KorvathPluginBehavioralDetectionEventProtocol {
 public:
  // The thirteen record entries, then the five provenance entries when the
  // offender's executable has provenance information.
  explicit KorvathPluginBehavioralDetectionEvent(const VDBehavioralDetectionFacts& event);

  void send() override { VDEventTessimar::send(); }
};

}  // namespace valdrin
