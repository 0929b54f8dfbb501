/*
 * Runs a metadata query on a background queue and then tells its observers. Gathering asks the
 * index first, and walks the file system itself when there is no index or no answer comes back.
 * The walk goes depth first through each scope, builds the attributes of every item it can read
 * and keeps those that match. Predicate, scopes, results and observers are guarded by one lock,
 * which is held only to copy or store them and not during the walk.
 */
#include "platform/metadatasearch/metadata_query.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/metadatasearch/exclusion_list.h"
#include "platform/metadatasearch/index_client.h"

namespace vorne::metadata {
namespace {

using Clock = std::chrono::steady_clock;

// Folders of the computer scope that hold no files of their own.
bool isSkippedSystemFolder(const std::string& path) {
  return path == "/proc" || path == "/sys" || path == "/dev";
}

std::string childPath(const std::string& folder, const std::string& name) {
  // The root already ends in a slash, so "/" and "usr" must give "/usr" and not "//usr".
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// One walk serves all the scopes of a query, so they share the deadline, the result list and the
// set of paths already reported.
class Walk {
 public:
  Walk(const Predicate& predicate, const ExclusionList& exclusions, Clock::time_point deadline,
       const std::atomic<bool>& stop, std::vector<MetadataItem>& results, std::set<std::string>& seen)
      : predicate_(predicate),
        exclusions_(exclusions),
        deadline_(deadline),
        stop_(stop),
        results_(results),
        seen_(seen) {}

  // False once the walk must end (stopped or out of time).
  bool folder(int dirfd, const std::string& path, bool computerScope) {
    // On success the stream owns the descriptor and closedir releases it. On failure it is closed
    // here, and the walk goes on with the next entry.
    DIR* stream = ::fdopendir(dirfd);
    if (stream == nullptr) {
      ::close(dirfd);
      return true;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    // readdir gives no fixed order. Sorting by bytes makes the result order repeatable and equal
    // to the order the index keeps.
    std::sort(names.begin(), names.end());
    bool goOn = true;
    for (const auto& name : names) {
      if (!(goOn = mayContinue())) break;
      const auto path2 = childPath(path, name);
      // This comes before the stat and the descent, so a left-out folder is neither reported
      // itself nor entered.
      if ((computerScope && isSkippedSystemFolder(path2)) || exclusions_.lists(path2)) continue;
      // One lstat per item serves both its attributes and the descent.
      struct stat info {};
      if (::fstatat(::dirfd(stream), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      consider(path2, attributesFromStat(info, name, path2));
      if (!S_ISDIR(info.st_mode)) continue;
      // Should the folder be swapped for a link after the stat, O_NOFOLLOW makes the open fail, so
      // the walk stays inside its tree.
      const int child = ::openat(::dirfd(stream), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      if (!(goOn = folder(child, path2, computerScope))) break;
    }
    ::closedir(stream);
    return goOn;
  }

  bool timedOut() const { return timedOut_; }

 private:
  bool mayContinue() {
    if (stop_) return false;
    // The clock is read on every 64th entry, counted across folders and scopes, while the stop
    // flag is read on each one. A walk of fewer than 64 entries therefore never reports a timeout.
    if (++sinceClockCheck_ >= 64) {
      sinceClockCheck_ = 0;
      if (Clock::now() >= deadline_) {
        timedOut_ = true;
        return false;
      }
    }
    return true;
  }

  // The attributes are evaluated in place and kept only for a match: a whole
  // machine is millions of items, most of which match nothing.
  void consider(const std::string& path, Dictionary attributes) {
    Value item(std::move(attributes));
    bool matches = false;
    try {
      matches = predicate_.evaluate(item);
    } catch (const PredicateException&) {
      // A predicate that cannot be evaluated against this item counts as no match, and the walk
      // carries on.
      matches = false;
    }
    // Overlapping scopes reach the same path twice, and the set lets only the first through. It is
    // consulted only for matches, so it grows with the results and not with the file system.
    if (matches && seen_.insert(path).second) results_.emplace_back(std::move(*item.asDictionary()));
  }

  const Predicate& predicate_;
  const ExclusionList& exclusions_;
  const Clock::time_point deadline_;
  const std::atomic<bool>& stop_;
  std::vector<MetadataItem>& results_;
  std::set<std::string>& seen_;
  int sinceClockCheck_ = 0;
  bool timedOut_ = false;
};

}  // namespace

// An unknown name gives an empty Value, so a caller cannot tell it from an attribute that holds
// one.
Value MetadataItem::valueForAttribute(const std::string& name) const {
  const auto found = attributes_.find(name);
  return found == attributes_.end() ? Value() : found->second;
}

const std::vector<std::string>& attributeNames() {
  static const std::vector<std::string> names{kItemPath,           kItemFSName, kItemContentType, kItemFSOwnerUserID,
                                              kItemFSOwnerGroupID, kItemFSSize, kItemFSContentChangeDate};
  return names;
}

Value attributeValue(std::string_view attribute, const ItemFields& fields) {
  if (attribute == kItemPath) return Value(fields.path);
  if (attribute == kItemFSName) return Value(fields.name);
  if (attribute == kItemContentType) return Value(contentTypeFor(fields.name, fields.mode));
  if (attribute == kItemFSOwnerUserID) return Value(static_cast<std::int64_t>(fields.uid));
  if (attribute == kItemFSOwnerGroupID) return Value(static_cast<std::int64_t>(fields.gid));
  if (attribute == kItemFSSize) return Value(fields.size);
  if (attribute == kItemFSContentChangeDate) return Value(fields.modified);
  return Value();
}

Dictionary attributesFromFields(const ItemFields& fields) {
  Dictionary attributes;
  for (const auto& name : attributeNames()) attributes.emplace(name, attributeValue(name, fields));
  return attributes;
}

std::optional<Dictionary> itemAttributes(int dirfd, const std::string& name, const std::string& path) {
  struct stat info {};
  // The item itself is read and not what it links to. Nothing comes back when it cannot be read,
  // for instance because it has vanished.
  if (::fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return attributesFromStat(info, name, path);
}

Dictionary attributesFromStat(const struct stat& info, const std::string& name, const std::string& path) {
  ItemFields fields;
  fields.path = path;
  fields.name = name;
  fields.mode = info.st_mode;
  fields.uid = info.st_uid;
  fields.gid = info.st_gid;
  fields.size = static_cast<std::int64_t>(info.st_size);
  // Seconds and nanoseconds are added before the cast, so the fraction is cut just once, to the
  // precision of Date.
  fields.modified = Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                    std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return attributesFromFields(fields);
}

std::shared_ptr<MetadataQuery> MetadataQuery::create() { return create(IndexClient::machine()); }

std::shared_ptr<MetadataQuery> MetadataQuery::create(std::shared_ptr<const IndexClient> index) {
  return std::shared_ptr<MetadataQuery>(new MetadataQuery(std::move(index)));
}

void MetadataQuery::setPredicate(std::optional<Predicate> predicate) {
  std::lock_guard guard(lock_);
  predicate_ = std::move(predicate);
}

void MetadataQuery::setSearchScopes(Array scopes) {
  std::lock_guard guard(lock_);
  scopes_ = std::move(scopes);
}

void MetadataQuery::setNotificationQueue(std::shared_ptr<DispatchQueue> queue) {
  std::lock_guard guard(lock_);
  notificationQueue_ = std::move(queue);
}

void MetadataQuery::setTimeLimit(std::chrono::milliseconds limit) {
  std::lock_guard guard(lock_);
  timeLimit_ = limit;
}

void MetadataQuery::addDidFinishGatheringObserver(Observer observer) {
  std::lock_guard guard(lock_);
  observers_.push_back(std::move(observer));
}

// Returns false without a predicate or on a second call, so a query gathers at most once. The
// block holds a shared pointer, which keeps the query alive until the observers have been posted,
// even if the caller lets go of it.
bool MetadataQuery::start() {
  {
    std::lock_guard guard(lock_);
    if (started_ || !predicate_) return false;
    started_ = true;
  }
  gathering_ = true;
  auto self = shared_from_this();
  DispatchQueue::serial("com.orvel.vaskern.gathering")->async([self] {
    self->gather();
    self->finish();
  });
  return true;
}

// Only sets a flag, which the walk reads before each entry. Matches found up to then are still
// stored, and the observers are still called.
void MetadataQuery::stop() { stopRequested_ = true; }

std::vector<MetadataItem> MetadataQuery::results() const {
  std::lock_guard guard(lock_);
  return results_;
}

void MetadataQuery::gather() {
  Predicate predicate = Predicate::falsePredicate();
  Array scopes;
  std::chrono::milliseconds limit{};
  {
    std::lock_guard guard(lock_);
    // Working on copies means that a setter called during the gathering does not affect it.
    predicate = *predicate_;
    scopes = scopes_;
    limit = timeLimit_;
  }
  std::vector<MetadataItem> found;
  if (index_) {
    // An empty optional falls through to the walk below. An answer that timed out is still taken
    // as the result, with its flag passed on.
    if (auto answer = index_->gather(predicate, scopes, limit)) {
      found.reserve(answer->items.size());
      for (auto& item : answer->items) found.emplace_back(std::move(item));
      timedOut_ = answer->timedOut;
      std::lock_guard guard(lock_);
      results_ = std::move(found);
      return;
    }
  }
  const auto exclusions = ExclusionList::fromFile();
  std::set<std::string> seen;
  Walk walk(predicate, exclusions, Clock::now() + limit, stopRequested_, found, seen);
  for (const auto& scope : scopes) {
    const auto* scopeText = scope.asString();
    if (scopeText == nullptr) continue;
    const auto& text = *scopeText;
    const bool computer = text == kQueryScopeComputer;
    const std::string root = computer ? "/" : text;
    // covers() and not lists(), because a scope may begin deep inside an excluded tree, where the
    // checks during the walk would no longer meet the listed path.
    if (root.empty() || root.front() != '/' || exclusions.covers(root)) continue;
    // O_NOFOLLOW is absent here, so a scope that is itself a link is followed, unlike the links
    // met further down.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    // Dropping the trailing slash keeps the paths uniform: "/b/" yields "/b/x" and not "/b//x",
    // which the duplicate check would take for another item.
    if (!walk.folder(fd, root.size() > 1 && root.back() == '/' ? root.substr(0, root.size() - 1) : root, computer)) break;
  }
  timedOut_ = walk.timedOut();
  std::lock_guard guard(lock_);
  results_ = std::move(found);
}

void MetadataQuery::finish() {
  std::vector<Observer> observers;
  std::shared_ptr<DispatchQueue> queue;
  {
    std::lock_guard guard(lock_);
    // The observers are copied so that the lock is free when they run: results() takes the same
    // lock.
    observers = observers_;
    queue = notificationQueue_ ? notificationQueue_ : DispatchQueue::global();
  }
  // Cleared before the observers are posted, so they already find the query finished.
  gathering_ = false;
  auto self = shared_from_this();
  for (auto& observer : observers) {
    queue->async([self, observer] { observer(*self); });
  }
}

// Turns a syntax error into an empty optional, for callers that take query text as input. Other
// exceptions still pass through.
std::optional<Predicate> predicateFromQueryText(std::string_view text) {
  try {
    return Predicate::compile(text);
  } catch (const PredicateSyntaxError&) {
    return std::nullopt;
  }
}

}  // namespace vorne::metadata
