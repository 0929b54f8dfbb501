#include "framework/files/path/path_links.h"

#include <mutex>

#include "framework/files/path/entry_loggers.h"
#include "framework/files/path/signature_links.h"

namespace valdrin {
namespace {

std::mutex& linksLock() {
  static std::mutex lock;
  return lock;
}

VDFileAPILinks& installedLinks() {
  static VDFileAPILinks links;
  return links;
}

class UnsentPathEvent : public VDPathEventReport {
 public:
  void setAction(VDPathEventAction) override {}
  void setStatus(const ValdrinPluginCompletionStatus&) override {}
  void send() override {}
};

}  // namespace

void installFileAPILinks(VDFileAPILinks links) {
  std::lock_guard guard(linksLock());
  installedLinks() = std::move(links);
}

VDFileAPILinks fileAPILinks() {
  VDFileAPILinks links;
  {
    std::lock_guard guard(linksLock());
    links = installedLinks();
  }
  if (!links.signatures) links.signatures = entrySignatureTests();
  return links;
}

std::shared_ptr<VDPathEventReport> makePathEvent(VDPluginPathProtocol& entry) {
  const auto reporter = fileAPILinks().pathEvents;
  if (reporter) {
    if (auto report = reporter(entry)) return report;
  }
  // Deletions and reports must leave a trace in telemetry; without the event
  // factory they cannot, and that is said once rather than on every event.
  static std::once_flag said;
  std::call_once(said, [] {
    pathEntryLogger().critical("No path-event reporter is installed: path events are not sent", true);
  });
  return std::make_shared<UnsentPathEvent>();
}

}  // namespace valdrin
