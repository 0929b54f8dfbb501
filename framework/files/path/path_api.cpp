/*
 * Turns path texts, file URLs, account names and metadata queries into typed entries, which all
 * come from VDPluginPath::makeEntry. A text search is compiled to a predicate and passed to the
 * predicate search, which hands the query to a background queue and blocks the calling thread on a
 * dispatch group until it ends. Overlay files and the JSON form of an entry are built directly
 * from an existing entry.
 */
#include "framework/files/path/path_api.h"

#include "framework/files/magic/plugin_magic.h"
#include "framework/files/path/plugin_file.h"
#include "framework/files/path/plugin_path.h"
#include "framework/runtime/utilities/catch_exception.h"
#include "platform/concurrency/dispatch_group.h"
#include "platform/concurrency/dispatch_queue.h"
#include "platform/facts/accounts.h"
#include "platform/metadatasearch/metadata_query.h"

namespace valdrin {

ValdrinPluginAPIPath::ValdrinPluginAPIPath() : logger_("PathFactory") {}

// Both overloads call makeEntry themselves, so overriding one in a subclass leaves the other
// unchanged.
std::shared_ptr<VDPluginPathProtocol> ValdrinPluginAPIPath::getEntry(const std::string& path) {
  return VDPluginPath::makeEntry(fileURLForPath(path));
}

std::shared_ptr<VDPluginPathProtocol> ValdrinPluginAPIPath::getEntry(const vorne::FileURL& url) {
  return VDPluginPath::makeEntry(url);
}

// The checker logs under its own category; a logger given to setLogger() does not reach it.
std::shared_ptr<VDPluginMagicProtocol> ValdrinPluginAPIPath::getMagicChecker() {
  return std::make_shared<VDPluginMagic>(VDLogger(VDPluginMagic::kCategory));
}

std::shared_ptr<VDPluginPathProtocol> ValdrinPluginAPIPath::getHomeDirectory(const std::string& user) {
  std::optional<std::string> home;
  // A lookup that throws, one that finds nothing and an empty home path all end in the same
  // noSuchPath error below.
  try {
    home = vorne::homeFolderOf(user);
  } catch (const std::exception&) {
    home.reset();
  }
  if (!home || home->empty()) {
    throw VDPluginFileError(VDPluginFileError::noSuchPath, "No home directory for " + user);
  }
  return VDPluginPath::makeEntry(vorne::FileURL(*home, true));
}

std::vector<std::shared_ptr<VDPluginPathProtocol>> ValdrinPluginAPIPath::search(const vorne::Predicate& predicate,
                                                                                const vorne::Array& scopes) {
  auto query = vorne::metadata::MetadataQuery::create();
  vorne::DispatchGroup group;
  // Entered before the block is queued; otherwise wait() could find the group empty and return
  // before the query has run.
  group.enter();
  vorne::DispatchQueue::global()->async([query, group, predicate, scopes]() mutable {
    query->setNotificationQueue(vorne::DispatchQueue::serial("com.orvel.ValdrinFramework.search"));
    query->setPredicate(predicate);
    query->setSearchScopes(scopes);
    // Stops the query before leaving the group, because leaving releases the caller to read the
    // results.
    query->addDidFinishGatheringObserver([group](vorne::metadata::MetadataQuery& finished) mutable {
      finished.stop();
      group.leave();
    });
    // A query that does not start never finishes gathering: end the wait here.
    if (!query->start()) group.leave();
  });
  group.wait();
  std::vector<std::shared_ptr<VDPluginPathProtocol>> entries;
  for (const auto& item : query->results()) {
    const auto value = item.valueForAttribute(vorne::metadata::kItemPath);
    const auto* path = value.asString();
    // Items without a text path, or whose path gives no URL, are skipped, so fewer entries than
    // results may come back.
    if (path == nullptr) continue;
    if (const auto url = vorne::FileURL::fromPath(*path)) entries.push_back(VDPluginPath::makeEntry(*url));
  }
  return entries;
}

std::vector<std::shared_ptr<VDPluginPathProtocol>> ValdrinPluginAPIPath::search(const std::string& query,
                                                                                const vorne::Array& scopes) {
  std::vector<std::shared_ptr<VDPluginPathProtocol>> holder;
  std::optional<ExceptionError> error;
  const bool finished = catchException(
      [&] {
        const auto predicate = vorne::metadata::predicateFromQueryText(query);
        // A Predicate argument selects the other overload, so this does not recurse. Text that
        // yields no predicate leaves the list empty.
        if (predicate) holder = search(*predicate, scopes);
      },
      &error);
  if (!finished && error) throw *error;
  return holder;
}

std::shared_ptr<VDPluginFileProtocol> ValdrinPluginAPIPath::getOverlayFile(const std::shared_ptr<VDPluginFileProtocol>& file,
                                                                           vorne::Data content) {
  // Only the URL is taken from `file`, which must not be null; its content is not read here.
  auto overlay = std::make_shared<VDPluginOverlayFile>(file->getURL(), std::move(content));
  return overlay;
}

// Copies the values once, so later changes to the item do not show in the JSON.
VDPluginPathEncoded::VDPluginPathEncoded(VDPluginPathProtocol& entry)
    : path(entry.getPath()), creationDate(entry.getCreationDate()), modificationDate(entry.getModificationDate()) {}

vorne::json::Json VDPluginPathEncoded::toJson() const {
  vorne::json::Json json = vorne::json::Json::object();
  json["path"] = path;
  json["creationDate"] = vorne::json::dateText(creationDate);
  json["modificationDate"] = vorne::json::dateText(modificationDate);
  return json;
}

}  // namespace valdrin
