// A plugin's view of the behavioural-event database, through the process's
// hub as a plugin named "EventReader". Prints "absent" when the hub offers no
// database; otherwise "rule <rule>" per stored event, then the results of a
// query whose value is bound ("count <n>" for the rule given as argument)
// and of a write the read-only connection must refuse (its code is logged).
#include <cstdio>
#include <memory>
#include <string>

#include "framework/runtime/behavior/event_database_api_protocols.h"
#include "framework/runtime/plugin/plugin_protocol.h"

namespace {

class EventReader : public valdrin::ValdrinPluginProtocol {
 public:
  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }
  std::uint64_t version() const override { return 1; }
  valdrin::ValdrinPluginCompletionStatus run(const vorne::UUID&, valdrin::VDAPIHelpersProtocol&,
                                             const std::optional<vorne::Dictionary>&) override {
    return valdrin::ValdrinPluginCompletionStatus(valdrin::ValdrinPluginCompletionStatus::Code::NoThreatDetected);
  }

 private:
  std::string name_ = "EventReader";
};

}  // namespace

int main(int argc, char** argv) {
  auto plugin = std::make_shared<EventReader>();
  valdrin::VDAPIHelpersProtocol& hub = valdrin::VDAPI();
  hub.setPlugin(plugin);
  const auto database = hub.behavioralEvents();
  if (hub.behavioralEvents() != database) return 1;  // kept, never tried again
  if (!database) {
    std::puts("absent");
    return 0;
  }
  for (const auto& event : database->allEvents()) std::printf("rule %s\n", event.rule.c_str());
  if (argc > 1) {
    const std::string rule = argv[1];
    long long count = -1;
    database->execute(
        "SELECT COUNT(*) FROM events WHERE violated_rule = ?1",
        [&rule](sqlite3_stmt* statement) {
          sqlite3_bind_text(statement, 1, rule.c_str(), -1, SQLITE_TRANSIENT);
        },
        [&count](sqlite3_stmt* statement) { count = sqlite3_column_int64(statement, 0); });
    std::printf("count %lld\n", count);
    database->execute("DELETE FROM events", nullptr, nullptr);
  }
  return 0;
}
