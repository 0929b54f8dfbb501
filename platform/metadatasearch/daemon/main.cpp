// vaskernd: the Vorne machine's metadata index. Walks the machine once,
// keeps the index current from the kernel's file-system notifications and
// answers the metadata search's queries over Qrel (index_protocol.h).
// servio starts it at boot; queries that arrive during the first walk wait
// for it.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/log/log.h"
#include "platform/metadatasearch/daemon/change_feed.h"
#include "platform/metadatasearch/daemon/index_service.h"
#include "platform/metadatasearch/daemon/metadata_index.h"
#include "platform/metadatasearch/exclusion_list.h"
#include "platform/metadatasearch/index_protocol.h"
#include "platform/qrel/listener.h"

int main() {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "vaskernd: must run as root\n");
    return 1;
  }
  vorne::log::Log log("com.orvel.vaskern", "index");
  auto feed = vorne::metadata::ChangeFeed::open(vorne::metadata::ChangeFeed::Marks::WholeFileSystemsWhereAllowed);
  if (!feed) {
    // Without notifications the index would go stale: offer nothing, and
    // every query walks. Staying up keeps servio from restarting the job.
    log.write(vorne::log::Type::Fault, "File-system notifications are not available; not indexing");
    for (;;) ::pause();
  }
  auto index = std::make_shared<vorne::metadata::MetadataIndex>("/", vorne::metadata::ExclusionList::fromFile(),
                                                               std::move(feed));
  // The name is offered before the first walk, so queries wait for the
  // index instead of walking themselves.
  auto service = std::make_shared<vorne::metadata::IndexService>(index);
  auto listener = vorne::qrel::Listener::forService(vorne::metadata::kIndexServiceName);
  listener->setDelegate(service);
  try {
    listener->resume();
  } catch (const std::exception& error) {
    log.write(vorne::log::Type::Fault, std::string("Cannot offer the index service: ") + error.what());
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  index->build();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log.write(vorne::log::Type::Default, "Indexed " + std::to_string(index->size()) + " items in " +
                                           std::to_string(took.count()) + " ms; " +
                                           std::to_string(index->unwatchedFolders()) + " folders unwatched");
  // Changes are taken in as they come, so the kernel's queue stays short;
  // a query takes in what is left before it is answered.
  pollfd changes{index->feedDescriptor(), POLLIN, 0};
  for (;;) {
    if (::poll(&changes, 1, -1) > 0) index->catchUp();
  }
}
