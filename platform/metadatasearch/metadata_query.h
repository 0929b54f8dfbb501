#pragma once
// Vaskern, the Vorne machine's metadata search: answered by the indexing
// daemon when one runs (see index_client.h), stood in by a walk otherwise.
//
// A query holds a predicate (the platform predicate language) over the
// attributes below and a list of scopes. start() gathers on a queue of its
// own: it walks each scope in order, never following a symbolic link, and
// keeps every item whose attributes satisfy the predicate. Names in a folder
// are taken in byte order and a folder comes before its contents, so the
// same tree always gives the same results in the same order. A folder that
// cannot be read contributes nothing. Gathering ends when the walk is done,
// when stop() is called or when the time limit has passed (the results
// gathered by then stand); then the did-finish-gathering observers run, once,
// on the notification queue.
//
// Scopes: kQueryScopeComputer is the whole machine from "/", leaving out
// "/proc", "/sys" and "/dev"; a string holding an absolute path is that
// folder. Other values are ignored. An item found through two scopes is
// reported once. The trees of the machine's exclusion list
// (exclusion_list.h) are left out of every scope.
//
// The index daemon gives the same items in the same order as the walk;
// when none answers (no daemon, a scope it does not hold, too many results)
// the query walks.
//
// Attributes of an item (from lstat of the item itself):
//   kVKItemPath            string  the full path
//   kVKItemFSName          string  the last path component
//   kVKItemContentType     string  the content type, see contentTypeFor()
//   kVKItemFSOwnerUserID   integer the owner's user id
//   kVKItemFSOwnerGroupID  integer the owner's group id
//   kVKItemFSSize          integer size in bytes
//   kVKItemFSContentChangeDate date the modification time
// An item for which the predicate cannot be evaluated does not match.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/concurrency/dispatch_queue.h"
#include "platform/predicate/predicate.h"
#include "platform/values/value.h"

namespace vorne::metadata {

inline constexpr const char* kItemPath = "kVKItemPath";
inline constexpr const char* kItemFSName = "kVKItemFSName";
inline constexpr const char* kItemContentType = "kVKItemContentType";
inline constexpr const char* kItemFSOwnerUserID = "kVKItemFSOwnerUserID";
inline constexpr const char* kItemFSOwnerGroupID = "kVKItemFSOwnerGroupID";
inline constexpr const char* kItemFSSize = "kVKItemFSSize";
inline constexpr const char* kItemFSContentChangeDate = "kVKItemFSContentChangeDate";

inline constexpr const char* kQueryScopeComputer = "kVKQueryScopeComputer";

// How long one gathering may take unless the query is given another limit.
inline constexpr std::chrono::milliseconds kDefaultTimeLimit{120'000};

// The content type of an item from its kind and its name's extension
// (compared without case):
//   folders: "app" -> "com.orvel.application-bundle", "framework" ->
//     "com.orvel.framework", "bundle" and "plugin" -> "com.orvel.bundle",
//     any other folder -> "public.folder"
//   symbolic links -> "public.symlink"
//   regular files: "txt" -> "public.plain-text", "sh" -> "public.shell-script",
//     "py" -> "public.python-script", "js" -> "com.netscape.javascript-source",
//     "json" -> "public.json", "plist" -> "com.orvel.property-list",
//     "xml" -> "public.xml", "html"/"htm" -> "public.html",
//     "zip" -> "public.zip-archive", "dmg" -> "com.orvel.disk-image",
//     "pkg" -> "com.orvel.installer-package", "vpak" -> "com.orvel.vpak-archive",
//     any other file -> "public.data"
//   anything else (FIFO, socket, device) -> "public.item"
std::string contentTypeFor(std::string_view name, mode_t mode);

// What an item's attributes are made of.
struct ItemFields {
  std::string_view path;
  std::string_view name;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::int64_t size = 0;
  Date modified;
};

// The value of one attribute of an item; null for a name that is no attribute.
Value attributeValue(std::string_view attribute, const ItemFields& fields);
// Every attribute of an item.
Dictionary attributesFromFields(const ItemFields& fields);
// The attribute names, in the order attributesFromFields() fills them.
const std::vector<std::string>& attributeNames();

class IndexClient;

// One result: the attributes of one item.
class MetadataItem {
 public:
  explicit MetadataItem(Dictionary attributes) : attributes_(std::move(attributes)) {}
  const Dictionary& attributes() const { return attributes_; }
  // Null when the item has no such attribute.
  Value valueForAttribute(const std::string& name) const;

 private:
  Dictionary attributes_;
};

// The attributes of the item `name` in the open folder `dirfd` whose full
// path is `path`, or nothing when it cannot be looked at.
std::optional<Dictionary> itemAttributes(int dirfd, const std::string& name, const std::string& path);
// The same attributes from an lstat already taken.
Dictionary attributesFromStat(const struct stat& info, const std::string& name, const std::string& path);

class MetadataQuery : public std::enable_shared_from_this<MetadataQuery> {
 public:
  using Observer = std::function<void(MetadataQuery&)>;

  // The query asks `index` first (the machine's index daemon by default).
  static std::shared_ptr<MetadataQuery> create();
  static std::shared_ptr<MetadataQuery> create(std::shared_ptr<const IndexClient> index);

  void setPredicate(std::optional<Predicate> predicate);
  void setSearchScopes(Array scopes);
  void setNotificationQueue(std::shared_ptr<DispatchQueue> queue);
  void setTimeLimit(std::chrono::milliseconds limit);
  void addDidFinishGatheringObserver(Observer observer);

  // Begins gathering; false (and nothing happens) without a predicate or
  // when the query was started before.
  bool start();
  // Ends gathering at the next item; results gathered so far stand.
  void stop();

  bool isGathering() const { return gathering_; }
  // True when the last gathering ended at the time limit.
  bool timedOut() const { return timedOut_; }
  std::vector<MetadataItem> results() const;

 private:
  explicit MetadataQuery(std::shared_ptr<const IndexClient> index) : index_(std::move(index)) {}
  void gather();
  void finish();

  const std::shared_ptr<const IndexClient> index_;
  mutable std::mutex lock_;
  std::optional<Predicate> predicate_;
  Array scopes_;
  std::shared_ptr<DispatchQueue> notificationQueue_;
  std::chrono::milliseconds timeLimit_ = kDefaultTimeLimit;
  std::vector<Observer> observers_;
  std::vector<MetadataItem> results_;
  bool started_ = false;
  std::atomic<bool> gathering_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> timedOut_{false};
};

// The platform's constructor of a predicate from query text: the text is the
// predicate language itself; a text that is not a predicate gives nothing.
std::optional<Predicate> predicateFromQueryText(std::string_view text);

}  // namespace vorne::metadata
