/*
 * Gives a plugin read-only access to the event database through a thin wrapper around VDEventDb.
 * The make() functions check root, then the system version, then the opening, and return null at
 * the first that fails; an object therefore always has a database behind it.
 */
#include "framework/runtime/behavior/event_database_api.h"

#include "framework/runtime/plugin/plugin_protocol.h"
#include "platform/facts/os_version.h"
#include "platform/facts/facts_error.h"

namespace valdrin {

namespace {

bool isVorne14OrLater() {
  try {
    return vorne::currentOSVersion() >= vorne::OSVersion{14, 0, 0};
  } catch (const vorne::FactsError&) {
    return false;  // no version to be sure of: counts as older
  }
}

}  // namespace

VDEventDatabaseAPI::VDEventDatabaseAPI(std::shared_ptr<VDEventDb> inner, vorne::FileURL dbURL)
    : inner_(std::move(inner)), dbURL_(std::move(dbURL)) {}

std::shared_ptr<VDEventDatabaseAPI> VDEventDatabaseAPI::make(const VDAPIHelpersProtocol& hub) {
  return make(hub, vorne::FileURL(kVDDbPrivatePath));
}

std::shared_ptr<VDEventDatabaseAPI> VDEventDatabaseAPI::make(const VDAPIHelpersProtocol& hub,
                                                             const vorne::FileURL& dbURL) {
  // Checked before the version, so a plugin without root gets its notice on older systems too.
  if (!hub.isRoot()) {
    const auto plugin = hub.plugin();
    VDLogger("VDDatabaseAPI").notice((plugin ? plugin->name() : std::string("Unknown plugin")) + " not running as root",
                                     false);
    return nullptr;
  }
  if (!isVorne14OrLater()) return nullptr;
  auto inner = VDEventDb::open(dbURL, true);
  if (!inner) return nullptr;
  // The constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<VDEventDatabaseAPI>(new VDEventDatabaseAPI(std::move(inner), dbURL));
}

std::vector<BehaviorEvent> VDEventDatabaseAPI::allEvents() { return inner_->allEvents(); }

void VDEventDatabaseAPI::execute(std::string_view query, const std::function<void(Statement)>& withBind,
                                 const std::function<void(Statement)>& withResults) {
  // The caller gets no result code: a failed query shows only in this log line.
  const int code = inner_->executeQuery(query, withBind, withResults);
  logger_.notice("Query ret: " + std::to_string(code), false);
}

}  // namespace valdrin
