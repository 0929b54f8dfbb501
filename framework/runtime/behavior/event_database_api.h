#pragma once
// VDEventDatabaseAPI: the event database opened read-only for a plugin.

#include <memory>

#include "framework/runtime/behavior/event_database_api_protocols.h"
#include "framework/runtime/behavior/event_db.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/logger/logger.h"

namespace valdrin {

// The database file named by its full path under the private folder.
inline constexpr const char* kVDDbPrivatePath = "/private/var/protected/valdrin/VDdb";

class VDEventDatabaseAPI : public VDEventDatabaseAPIProtocol {
 public:
  // Nothing unless the hub runs as root on Vorne 14.0.0 or later and the
  // database opens read-only. A process not running as root logs the running
  // plugin's name (or "Unknown plugin") followed by " not running as root".
  static std::shared_ptr<VDEventDatabaseAPI> make(const VDAPIHelpersProtocol& hub);
  // The same with another database file (tests).
  static std::shared_ptr<VDEventDatabaseAPI> make(const VDAPIHelpersProtocol& hub, const vorne::FileURL& dbURL);

  std::vector<BehaviorEvent> allEvents() override;
  // Logs "Query ret: <code>" afterwards.
  void execute(std::string_view query, const std::function<void(Statement)>& withBind,
               const std::function<void(Statement)>& withResults) override;

  const vorne::FileURL& dbURL() const { return dbURL_; }

 private:
  VDEventDatabaseAPI(std::shared_ptr<VDEventDb> inner, vorne::FileURL dbURL);

  std::shared_ptr<VDEventDb> inner_;
  vorne::FileURL dbURL_;
  VDLogger logger_{"VDDatabaseAPI"};
};

}  // namespace valdrin
