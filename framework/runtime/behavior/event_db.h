#pragma once
// VDEventDb: the behavioural-event database, one row per submitted detection
// in the table "events" beside the settings table.

#include <memory>
#include <vector>

#include "framework/runtime/behavior/behavior_event.h"
#include "framework/runtime/database/database.h"
#include "framework/runtime/logger/logger.h"

namespace valdrin {

inline constexpr const char* kVDDbPath = "/var/protected/valdrin/VDdb";
// The protected folder of the database.
inline constexpr const char* kKDWDirectory = "/var/protected/valdrin/";
inline constexpr const char* kSettingSchemaVersion = "databaseSchemaVersion";
inline constexpr const char* kSettingYES = "YES";
inline constexpr const char* kSettingNO = "NO";

class VDEventDatabaseProtocol {
 public:
  virtual ~VDEventDatabaseProtocol() = default;
};

class VDEventDb : public VDDatabase, public VDEventDatabaseProtocol {
 public:
  // Nothing when the database cannot be opened.
  static std::shared_ptr<VDEventDb> open(const vorne::FileURL& url, bool readOnly = false);

  // The settings table, then (once, recorded by the schema version setting)
  // the events table. False when either could not be made; the version is
  // then left unset so the next read-write opening tries again.
  bool setupSchema() override;
  // One row; false (logged) when it could not be written whole.
  bool addEvent(const BehaviorEvent& event);
  // Every row in the database's order; the rows read so far on an error.
  std::vector<BehaviorEvent> allEvents();
  // Deletes the rows whose insertion time is at or before now minus `days`.
  void purgeEventsOlderThan(int days);

  const VDLogger& logger() const { return logger_; }

 private:
  friend class VDDatabase;
  VDEventDb() = default;

  VDLogger logger_{"VDEventDb"};
};

}  // namespace valdrin
