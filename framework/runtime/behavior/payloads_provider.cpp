/*
 * Turns one loosely typed dictionary from the host into a BehaviorEvent, stores it and answers the
 * caller within the same call. The readers at the top replace a missing or mistyped value by an
 * empty text, 0, false or /dev/null, so such entries alone do not refuse an event. submitEvent
 * then inserts the event, reports it if asked, logs a remediator without running it, and replies
 * last with the outcome of the insertion.
 */
#include "framework/runtime/behavior/payloads_provider.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "framework/runtime/behavior/event_db_connection.h"
#include "framework/runtime/logger/logger.h"
#include "framework/runtime/utilities/hex.h"
#include "platform/json/json.h"

namespace valdrin {

namespace {

using vorne::log::Privacy;
using vorne::log::Type;

void log(Type type, const std::string& message, Privacy privacy = Privacy::Public) {
  valdrinGetBehaviorLog()->write(type, message, privacy);
}

void logWrongType(const std::string& key, const char* expected) {
  log(Type::Error, "Ignoring " + key + ": not a " + expected);
}

// The host's values are taken as they come only when they have the expected
// type; anything else counts as missing, with a line naming the key.
std::string text(const vorne::Dictionary& event, const std::string& key) {
  const auto found = event.find(key);
  if (found == event.end()) return {};
  if (const std::string* value = found->second.asString()) return repairedUtf8(*value);
  logWrongType(key, "text");
  return {};
}

// A number's signed 64-bit value; Booleans count as numbers (0 or 1).
std::int64_t number(const vorne::Dictionary& event, const std::string& key) {
  const auto found = event.find(key);
  if (found == event.end()) return 0;
  const vorne::Value& value = found->second;
  if (const bool* flag = value.asBool()) return *flag ? 1 : 0;
  if (const auto whole = value.asInt64()) return *whole;
  // Values above the signed maximum wrap here, and the cast of vdProfileHash back to unsigned
  // undoes it: 18446744073709551615 becomes -1 and then 18446744073709551615 again.
  if (const auto unsignedWhole = value.asUInt64()) return static_cast<std::int64_t>(*unsignedWhole);
  if (const double* real = value.asReal()) {
    // The upper bound is exclusive because 2^63 is one past the largest signed value, and
    // converting a double outside the range is undefined; -2^63 itself fits.
    if (std::isfinite(*real) && *real >= -9.2233720368547758e18 && *real < 9.2233720368547758e18) {
      return static_cast<std::int64_t>(*real);
    }
    // Finite values out of range are clamped, so 1e300 gives the maximum; infinities and NaN give
    // 0.
    if (std::isfinite(*real)) return *real < 0 ? std::numeric_limits<std::int64_t>::min()
                                               : std::numeric_limits<std::int64_t>::max();
    return 0;
  }
  logWrongType(key, "number");
  return 0;
}

// Reals are tested before number() can truncate them: 0.5 is true here, though number() would make
// it 0.
bool flag(const vorne::Dictionary& event, const std::string& key) {
  const auto found = event.find(key);
  if (found != event.end()) {
    if (const double* real = found->second.asReal()) return *real != 0;
  }
  return number(event, key) != 0;
}

// A missing or mistyped path arrives as an empty text, which makes no URL, so the row gets
// /dev/null instead.
vorne::FileURL executableURL(const vorne::Dictionary& event, const std::string& key) {
  auto url = vorne::FileURL::fromPath(text(event, key));
  return url ? *url : vorne::FileURL("/dev/null");
}

VDProcessMetadata process(const vorne::Dictionary& event, const std::string& prefix) {
  return VDProcessMetadata(executableURL(event, prefix + "URL"), text(event, prefix + "Cdhash"),
                           text(event, prefix + "SigningID"), text(event, prefix + "TeamID"),
                           text(event, prefix + "Sha256"), flag(event, prefix + "Notarized"));
}

// A value that JSON cannot express must not stop the submission, so its exception ends here in a
// placeholder.
std::string describe(const vorne::Value& value) {
  try {
    return vorne::json::write(vorne::json::fromValue(value));
  } catch (const std::exception&) {
    return "<value>";
  }
}

}  // namespace

ValdrinPayloadsProvider::ValdrinPayloadsProvider() : database_(vorne::FileURL(kVDDbPath)) {}

ValdrinPayloadsProvider::ValdrinPayloadsProvider(vorne::FileURL database) : database_(std::move(database)) {}

void ValdrinPayloadsProvider::submitEvent(const vorne::Dictionary& dictionary, const Reply& reply) {
  log(Type::Default, "Got an event in libVDP dylib");
  const BehaviorEvent event(text(dictionary, "vdBehaviorRule"), std::chrono::system_clock::now(),
                            static_cast<std::uint64_t>(number(dictionary, "vdProfileHash")),
                            process(dictionary, "vdProcess"), process(dictionary, "vdResponsible"));
  const bool reportImmediately = flag(dictionary, "vdReportImmediately");

  const bool inserted = VDEventDbConnection::forDatabase(database_).addEvent(event);
  // Reporting does not depend on the insertion, so an event that could not be stored is still sent
  // on.
  if (reportImmediately) event.report();
  if (inserted) {
    if (const auto remediator = dictionary.find("vdRemediator"); remediator != dictionary.end()) {
      // The host's object is data in the line, never its format.
      log(Type::Default, "Dropping " + describe(remediator->second) + " on the ground", Privacy::Private);
    }
  }
  if (reply) {
    if (inserted) {
      reply(std::nullopt);
    } else {
      reply(Error(kValdrinErrorDomain, -1, "The operation couldn't be completed. (ValdrinError error -1.)"));
    }
  }
}

}  // namespace valdrin
