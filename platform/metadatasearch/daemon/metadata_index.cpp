/*
 * Keeps a tree of file-system entries in memory and answers predicate queries from it. Building
 * walks down from the root and watches each folder before listing it; afterwards queued changes
 * are drained and the entries they name are looked at on disk again, with a full rebuild when the
 * feed lost some. A query waits for the first build, takes in queued changes, resolves its scopes
 * to folders, collects what the viewer could list and evaluates the predicate over that in
 * parallel blocks. Entries refer to one another by number, and one lock guards them all.
 */
#include "platform/metadatasearch/daemon/metadata_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "platform/concurrency/dispatch_group.h"
#include "platform/concurrency/dispatch_queue.h"
#include "platform/metadatasearch/daemon/change_feed.h"

namespace vorne::metadata {
namespace {

using Clock = std::chrono::steady_clock;

// Between looking at an entry and opening it, the name may come to stand for something else; with
// these flags the open then fails on a link or a file instead of following it.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Items of one evaluation block: large enough that handing out blocks costs
// nothing, small enough that every worker gets several.
constexpr std::size_t kSmallestBlock = 4096;

// A size of zero only asks for the attribute's length. An error, such as no such attribute, is -1
// and counts as no list.
bool hasAccessAcl(int fd) { return ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) > 0; }

Date modificationDate(const struct stat& info) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                         std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

bool isPlainComponent(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

MetadataIndex::MetadataIndex(std::string root, ExclusionList exclusions, std::unique_ptr<ChangeFeed> feed)
    : root_(std::move(root)), exclusions_(std::move(exclusions)), feed_(std::move(feed)) {}

MetadataIndex::~MetadataIndex() = default;

// The lock is held for the whole walk, so no query sees half a tree. Waiters are woken after it is
// released, so they can take it at once.
void MetadataIndex::build() {
  {
    std::lock_guard guard(lock_);
    buildLocked();
    built_ = true;
  }
  builtCondition_.notify_all();
}

// Starts over with new folder numbers. The feed has to forget the old ones first, or its handles
// would name numbers that now belong to other folders. Slot 0 is the root; it does not go through
// addEntry, so the live count leaves it out.
void MetadataIndex::buildLocked() {
  entries_.clear();
  free_.clear();
  live_ = 0;
  unwatched_ = 0;
  if (feed_) feed_->forgetAll();
  entries_.emplace_back();
  entries_[0].live = true;
  entries_[0].mode = S_IFDIR;
  // The root is opened as a scope is: a link at the root itself is followed.
  UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) return;
  setFields(entries_[0], info);
  walkFolder(0, std::move(fd));
}

void MetadataIndex::catchUp() {
  std::lock_guard guard(lock_);
  catchUpLocked();
}

void MetadataIndex::catchUpLocked() {
  // Before the first build is done nothing is drained, so changes made during the walk stay queued
  // and are applied after it.
  if (!feed_ || !built_) return;
  const bool complete = feed_->drain([this](const ChangeFeed::Change& change) {
    applyChange(change.folder, change.name, change.madeFolder);
  });
  if (!complete) buildLocked();
}

std::size_t MetadataIndex::size() const {
  std::lock_guard guard(lock_);
  return live_;
}

int MetadataIndex::feedDescriptor() const { return feed_ ? feed_->descriptor() : -1; }

std::size_t MetadataIndex::unwatchedFolders() const {
  std::lock_guard guard(lock_);
  return unwatched_;
}

void MetadataIndex::setFields(Entry& entry, const struct stat& info) {
  entry.mode = info.st_mode;
  entry.uid = info.st_uid;
  entry.gid = info.st_gid;
  entry.size = static_cast<std::int64_t>(info.st_size);
  entry.modified = modificationDate(info);
}

// Takes a freed number before growing the table, which is why every field a former owner may have
// set is reset. The new number goes into the parent's children at its place by name, the order
// childNamed's binary search relies on.
std::uint32_t MetadataIndex::addEntry(std::uint32_t parent, const std::string& name, const struct stat& info) {
  std::uint32_t id;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
  } else {
    id = static_cast<std::uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  Entry& entry = entries_[id];
  entry.name = name;
  entry.parent = parent;
  entry.live = true;
  entry.hasAcl = false;
  entry.watched = false;
  entry.children.clear();
  setFields(entry, info);
  auto& siblings = entries_[parent].children;
  const auto place = std::lower_bound(siblings.begin(), siblings.end(), name,
                                      [this](std::uint32_t sibling, const std::string& wanted) {
                                        return entries_[sibling].name < wanted;
                                      });
  siblings.insert(place, id);
  ++live_;
  return id;
}

void MetadataIndex::watchFolder(std::uint32_t folder, int fd) {
  entries_[folder].hasAcl = hasAccessAcl(fd);
  // Without a feed every folder counts as watched, so an index that is a mere snapshot still
  // answers.
  entries_[folder].watched = !feed_ || feed_->watch(fd, folder);
  if (!entries_[folder].watched) ++unwatched_;
}

void MetadataIndex::walkFolder(std::uint32_t folder, UniqueFd fd) {
  // Watching comes before listing: an entry made in between is either read below or queued as a
  // change, while the other order could miss it.
  watchFolder(folder, fd.get());
  DIR* stream = ::fdopendir(fd.get());
  if (stream == nullptr) return;
  // The stream owns the descriptor from here on and closedir closes it; releasing it prevents a
  // second close.
  fd.release();
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // In sorted order each new child lands at the end of its parent's list, and queries give items
  // in name order.
  std::sort(names.begin(), names.end());
  const std::string path = pathOf(folder);
  for (const auto& name : names) {
    if (isLeftOut(folder, childPath(path, name))) continue;
    struct stat info {};
    if (::fstatat(::dirfd(stream), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const auto id = addEntry(folder, name, info);
    if (!S_ISDIR(info.st_mode)) continue;
    UniqueFd child(::openat(::dirfd(stream), name.c_str(), kFolderFlags));
    // A folder that cannot be opened keeps its entry but stays unwatched, so a query by a viewer
    // who may list it is declined.
    if (child) walkFolder(id, std::move(child));
  }
  ::closedir(stream);
}

void MetadataIndex::removeEntry(std::uint32_t id) {
  // Children first; the list is copied since removing edits no other list of this folder.
  const auto children = entries_[id].children;
  // Each call erases the child from this folder's own list, so looping over that list itself would
  // lose its place.
  for (const auto child : children) removeEntry(child);
  Entry& entry = entries_[id];
  // The feed lets go before the number is freed, or a late change could be applied to whichever
  // entry gets the number next.
  if (feed_ && S_ISDIR(entry.mode)) feed_->forget(id);
  auto& siblings = entries_[entry.parent].children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
  entry.live = false;
  entry.children = {};
  entry.name = {};
  free_.push_back(id);
  --live_;
}

std::optional<std::uint32_t> MetadataIndex::childNamed(std::uint32_t folder, const std::string& name) const {
  const auto& children = entries_[folder].children;
  const auto found = std::lower_bound(children.begin(), children.end(), name,
                                      [this](std::uint32_t child, const std::string& wanted) {
                                        return entries_[child].name < wanted;
                                      });
  // The search stops at the first name not below the wanted one: with children a and c, looking
  // for b lands on c, so the name must still be compared.
  if (found == children.end() || entries_[*found].name != name) return std::nullopt;
  return *found;
}

std::string MetadataIndex::pathOf(std::uint32_t id) const {
  std::vector<std::uint32_t> chain;
  for (auto at = id; at != 0 && at != kNone; at = entries_[at].parent) chain.push_back(at);
  std::string path = root_;
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) path = childPath(path, entries_[*at].name);
  return path;
}

std::string MetadataIndex::childPath(const std::string& folderPath, const std::string& name) const {
  // The root already ends in a slash; joining it like other folders would give //tmp.
  return folderPath == "/" ? "/" + name : folderPath + "/" + name;
}

bool MetadataIndex::isLeftOut(std::uint32_t folder, const std::string& path) const {
  if (folder == 0 && root_ == "/" && (path == "/proc" || path == "/sys" || path == "/dev")) return true;
  return exclusions_.lists(path);
}

// Goes down one component at a time without following links, so a folder swapped for a link on the
// way ends the descent with an empty descriptor. Only the root itself may be a link.
UniqueFd MetadataIndex::openFolder(std::uint32_t folder) const {
  std::vector<std::uint32_t> chain;
  for (auto at = folder; at != 0; at = entries_[at].parent) chain.push_back(at);
  UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (auto at = chain.rbegin(); fd && at != chain.rend(); ++at) {
    fd = UniqueFd(::openat(fd.get(), entries_[*at].name.c_str(), kFolderFlags));
  }
  return fd;
}

// Treats a change as a hint to look again: the entry is made to match what is on disk now.
// Repeated or outdated changes therefore do no harm; for a file made and removed before the drain,
// both changes find nothing. Changes for numbers no longer in use are dropped.
void MetadataIndex::applyChange(std::uint32_t folder, const std::string& name, bool madeFolder) {
  if (folder >= entries_.size() || !entries_[folder].live || !S_ISDIR(entries_[folder].mode)) return;
  if (name == ".") {
    // The folder itself changed: its attributes are its parent's entry.
    if (folder == 0) {
      struct stat info {};
      if (::stat(root_.c_str(), &info) == 0) setFields(entries_[0], info);
      return;
    }
    const auto parent = entries_[folder].parent;
    // A copy, since the call may remove this very entry and clear its name.
    const auto own = entries_[folder].name;
    applyChange(parent, own, false);
    return;
  }
  if (!isPlainComponent(name) || name.find('/') != std::string::npos) return;
  if (isLeftOut(folder, childPath(pathOf(folder), name))) return;
  const UniqueFd parentFd = openFolder(folder);
  // A folder that is gone is removed through the change its own parent reports.
  if (!parentFd) return;
  // An entry made, removed or moved changes the folder's own times and
  // size, of which no change of its own is reported.
  struct stat info {};
  if (::fstat(parentFd.get(), &info) == 0) setFields(entries_[folder], info);
  auto existing = childNamed(folder, name);
  if (::fstatat(parentFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (existing) removeEntry(*existing);
    return;
  }
  // When the kind changed, or a folder came in under a known name, the old subtree may describe
  // another folder. It is dropped here, and the code below adds and walks the new one.
  if (existing && (S_ISDIR(info.st_mode) != S_ISDIR(entries_[*existing].mode) || (madeFolder && S_ISDIR(info.st_mode)))) {
    removeEntry(*existing);
    existing.reset();
  }
  if (existing) {
    setFields(entries_[*existing], info);
    // The access list is not part of stat, so a folder is opened to read it anew; allows depends
    // on it.
    if (S_ISDIR(info.st_mode)) {
      UniqueFd child(::openat(parentFd.get(), name.c_str(), kFolderFlags));
      if (child) entries_[*existing].hasAcl = hasAccessAcl(child.get());
    }
    return;
  }
  const auto id = addEntry(folder, name, info);
  if (!S_ISDIR(info.st_mode)) return;
  UniqueFd child(::openat(parentFd.get(), name.c_str(), kFolderFlags));
  if (child) walkFolder(id, std::move(child));
}

// Finds the folder a scope names, or nothing, which makes gather decline. With the root /data,
// /data/a/b/ loses its last slash and is followed as a, then b, while /database is refused because
// no slash follows the root's name. Files, links, dot components and doubled slashes are refused
// as well.
std::optional<std::uint32_t> MetadataIndex::folderForScope(const Value& scope) const {
  const auto* text = scope.asString();
  if (text == nullptr) return std::nullopt;
  if (*text == kQueryScopeComputer) return 0u;
  std::string path = *text;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path.front() != '/') return std::nullopt;
  // "/" itself holds /proc, /sys and /dev, which the index leaves out.
  if (path == "/") return std::nullopt;
  std::string_view rest;
  if (root_ == "/") {
    rest = std::string_view(path).substr(1);
  } else if (path == root_) {
    return 0u;
  } else if (path.size() > root_.size() && path.compare(0, root_.size(), root_) == 0 && path[root_.size()] == '/') {
    rest = std::string_view(path).substr(root_.size() + 1);
  } else {
    return std::nullopt;
  }
  std::uint32_t folder = 0;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto component = rest.substr(0, slash);
    if (!isPlainComponent(component)) return std::nullopt;
    const auto child = childNamed(folder, std::string(component));
    if (!child || !S_ISDIR(entries_[*child].mode)) return std::nullopt;
    folder = *child;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return folder;
}

// The bits are given in the others' position, and the owner's or group's bits are shifted down to
// it: for mode 0750 the owner has 7, the group 5 and others 0. Only the first class that fits
// counts, so an owner with fewer rights than the group gets no more. Mode bits cannot express an
// access list, so a folder with one is closed to all but root.
bool MetadataIndex::allows(const Entry& folder, const Viewer& viewer, mode_t bits) const {
  if (viewer.uid == 0) return true;
  if (folder.hasAcl) return false;
  mode_t granted = folder.mode & S_IRWXO;
  if (folder.uid == viewer.uid) {
    granted = (folder.mode & S_IRWXU) >> 6;
  } else if (std::find(viewer.groups.begin(), viewer.groups.end(), folder.gid) != viewer.groups.end()) {
    granted = (folder.mode & S_IRWXG) >> 3;
  }
  return (granted & bits) == bits;
}

// Reaching a folder by path takes search permission on every folder above it, up to the index's
// root; the folder itself is checked by collect.
bool MetadataIndex::searchableAbove(std::uint32_t folder, const Viewer& viewer) const {
  for (auto at = entries_[folder].parent; at != kNone; at = entries_[at].parent) {
    if (!allows(entries_[at], viewer, S_IXOTH)) return false;
  }
  return true;
}

// Adds what lies below the folder, each subfolder ahead of its contents, but not the folder
// itself. A folder the viewer may not list adds nothing and still succeeds; false means an
// unwatched folder was reached and the whole query must be declined.
bool MetadataIndex::collect(std::uint32_t folder, const Viewer& viewer, std::vector<std::uint32_t>& order,
                            std::vector<bool>& seen) const {
  if (!allows(entries_[folder], viewer, S_IROTH | S_IXOTH)) return true;
  // A folder whose changes are missed cannot be answered for.
  if (!entries_[folder].watched) return false;
  for (const auto child : entries_[folder].children) {
    // Overlapping scopes give an item once: with /a/b before /a, the second scope adds b itself
    // but skips its children. Skipping a seen folder loses nothing, as its contents were collected
    // along with it.
    if (seen[child]) continue;
    seen[child] = true;
    order.push_back(child);
    if (S_ISDIR(entries_[child].mode) && !collect(child, viewer, order, seen)) return false;
  }
  return true;
}

ItemFields MetadataIndex::fieldsOf(const Entry& entry, std::string_view path) const {
  ItemFields fields;
  fields.path = path;
  fields.name = entry.name;
  fields.mode = entry.mode;
  fields.uid = entry.uid;
  fields.gid = entry.gid;
  fields.size = entry.size;
  fields.modified = entry.modified;
  return fields;
}

MetadataIndex::Answer MetadataIndex::gather(const Predicate& predicate, const Array& scopes, const Viewer& viewer,
                                            std::chrono::milliseconds limit) {
  // Set before the wait, so time spent on the first walk counts against the limit, though the
  // limit does not cut that wait short.
  const auto deadline = Clock::now() + limit;
  std::unique_lock guard(lock_);
  builtCondition_.wait(guard, [this] { return built_; });
  catchUpLocked();

  std::vector<std::uint32_t> order;
  std::vector<bool> seen(entries_.size(), false);
  for (const auto& scope : scopes) {
    const auto* text = scope.asString();
    // The walk ignores what is not an absolute path or the computer scope.
    if (text == nullptr || (*text != kQueryScopeComputer && (text->empty() || text->front() != '/'))) continue;
    const auto folder = folderForScope(scope);
    if (!folder) return {};
    if (searchableAbove(*folder, viewer) && !collect(*folder, viewer, order, seen)) return {};
  }

  // Only the attributes the predicate reads are made for each item.
  const auto reads = predicate.reads();
  std::vector<std::string> keys;
  for (const auto& name : attributeNames()) {
    // A predicate that reads the item as a whole needs every attribute.
    if (reads.self || reads.keys.count(name) != 0) keys.push_back(name);
  }
  const bool needsPath = std::find(keys.begin(), keys.end(), kItemPath) != keys.end();

  const std::size_t workers = 8;
  // Up to about 131,000 items the smallest block applies: 100,000 items make 25 blocks. A million
  // give blocks of 31,251, hence 32 of them, four per worker.
  const std::size_t blockSize = std::max(kSmallestBlock, order.size() / (workers * 4) + 1);
  const std::size_t blocks = (order.size() + blockSize - 1) / blockSize;
  std::vector<std::vector<std::uint32_t>> matches(blocks);
  std::atomic<bool> timedOut{false};
  DispatchGroup group;
  for (std::size_t block = 0; block < blocks; ++block) {
    group.async(DispatchQueue::global(), [&, block] {
      Value object{Dictionary{}};
      auto& attributes = *object.asDictionary();
      std::vector<std::pair<const std::string*, Value*>> slots;
      // The keys are put in once; each item then only overwrites the values through these
      // pointers.
      for (const auto& key : keys) slots.emplace_back(&key, &attributes[key]);
      // Entries of one folder come between those of its subfolders, so each
      // folder's path is made once per block and kept.
      std::unordered_map<std::uint32_t, std::string> folderPaths;
      std::uint32_t cachedFolder = kNone;
      const std::string* folderPath = nullptr;
      std::string path;
      const auto first = block * blockSize;
      const auto last = std::min(order.size(), first + blockSize);
      for (auto at = first; at < last; ++at) {
        // The clock is read at every 256th item, the first included, so a block that starts past
        // the deadline evaluates nothing.
        if ((at - first) % 256 == 0 && Clock::now() >= deadline) {
          timedOut = true;
          break;
        }
        const Entry& entry = entries_[order[at]];
        if (needsPath) {
          if (entry.parent != cachedFolder) {
            cachedFolder = entry.parent;
            auto known = folderPaths.find(cachedFolder);
            // Growing an unordered_map does not move its values, so folderPath stays valid as more
            // folders are added.
            if (known == folderPaths.end()) known = folderPaths.emplace(cachedFolder, pathOf(cachedFolder)).first;
            folderPath = &known->second;
          }
          path.assign(*folderPath);
          if (*folderPath != "/") path += '/';
          path += entry.name;
        }
        const auto fields = fieldsOf(entry, path);
        for (auto& [key, slot] : slots) *slot = attributeValue(*key, fields);
        try {
          // Each block writes only to its own list, so no lock is needed, and joining the lists in
          // block order keeps the order of the walk.
          if (predicate.evaluate(object)) matches[block].push_back(order[at]);
        } catch (const PredicateException&) {
          // An item the predicate cannot be evaluated against does not match.
        }
      }
    });
  }
  // The blocks use this call's locals and read the entries under the lock it holds, so all of them
  // must end before it goes on.
  group.wait();

  Answer answer;
  answer.outcome = timedOut ? IndexOutcome::TimedOut : IndexOutcome::Complete;
  std::size_t count = 0;
  for (const auto& found : matches) count += found.size();
  // Too many matches give the same empty answer as a scope that cannot be served, not a shortened
  // list. After a timeout, the matches found so far are still returned.
  if (count > kMostIndexItems) return {};
  answer.items.reserve(count);
  for (const auto& found : matches) {
    for (const auto id : found) {
      // The full set of attributes, path included, is made only for the matches.
      const auto path = pathOf(id);
      answer.items.push_back(attributesFromFields(fieldsOf(entries_[id], path)));
    }
  }
  return answer;
}

}  // namespace vorne::metadata
