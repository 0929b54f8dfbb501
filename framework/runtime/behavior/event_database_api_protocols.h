#pragma once
// The read-only behavioural-event database as plugins see it: the hub's
// `behavioralEvents` member, present only for root plugins on Vorne 14 or later.

#include <sqlite3.h>

#include <functional>
#include <string_view>
#include <vector>

#include "framework/runtime/behavior/behavior_event.h"

namespace valdrin {

class VDEventDatabaseAPIProtocol {
 public:
  using Statement = sqlite3_stmt*;
  virtual ~VDEventDatabaseAPIProtocol() = default;

  // Every stored event in the database's order; on a query error the events
  // read so far.
  virtual std::vector<BehaviorEvent> allEvents() = 0;
  // Runs one statement on the read-only connection. `withBind` gets the
  // prepared statement before the first step: values from outside are bound
  // there with SQLite's interface, never written into `query`. `withResults`
  // gets it once per row.
  virtual void execute(std::string_view query, const std::function<void(Statement)>& withBind,
                       const std::function<void(Statement)>& withResults) = 0;
};

}  // namespace valdrin
